#!/usr/bin/env bash
# The Group Policy template in packaging/windows/policy: the ADMX and its two
# ADMLs are well-formed XML; every $(string.X) and $(presentation.X) that the
# ADMX names is defined in both ADMLs, which define the same ids, and every
# text box of their presentations belongs to a text element of the ADMX;
# every policy writes under Software\Policies\Quillbark; and the five values
# are there, the texts as text elements and the switches as 1/0.
#   policy_template_test.sh <source folder>
set -euo pipefail
dir="${1:-$(cd "$(dirname "$0")/../.." && pwd)}/packaging/windows/policy"
admx="$dir/quillbark.admx"
admls=("$dir/en-US/quillbark.adml" "$dir/nl-NL/quillbark.adml")
key='Software\Policies\Quillbark'

failed=0
fail() { echo "policy template test: $*" >&2; failed=1; }

command -v xmllint >/dev/null || { fail "xmllint is missing (libxml2-utils, see scripts/packages.sh)"; exit 1; }
for f in "$admx" "${admls[@]}"; do
  [[ -f "$f" ]] || { fail "$f is missing"; exit 1; }
  if ! out="$(xmllint --noout "$f" 2>&1)"; then
    fail "$f is not well-formed XML:"
    echo "$out" >&2
    exit 1
  fi
done

# The values of the attributes that an XPath selects, one a line; nothing
# when it selects none. The files' default namespace is matched by local-name().
attrs() {
  local out rc=0
  out="$(xmllint --xpath "$2" "$1" 2>/dev/null)" || rc=$?
  [[ $rc -eq 0 || $rc -eq 10 ]] || { fail "xmllint could not evaluate $2 on $1"; return 0; }
  [[ -n "$out" ]] && sed -n 's/^ *[^=]*="\(.*\)"$/\1/p' <<<"$out"
  return 0
}
count() { xmllint --xpath "count($2)" "$1" 2>/dev/null || echo 0; }
el() { echo "*[local-name()='$1']"; }

# Every reference in the ADMX, defined once in each ADML.
mapfile -t refs < <(attrs "$admx" "//@*[starts-with(., '\$(string.') or starts-with(., '\$(presentation.')]" | sort -u)
[[ ${#refs[@]} -gt 0 ]] || fail "$admx names no \$(string.X) or \$(presentation.X)"
for ref in "${refs[@]}"; do
  if [[ "$ref" =~ ^\$\((string|presentation)\.([A-Za-z0-9_]+)\)$ ]]; then
    kind="${BASH_REMATCH[1]}" id="${BASH_REMATCH[2]}"
    table="stringTable"; [[ $kind == presentation ]] && table="presentationTable"
    for adml in "${admls[@]}"; do
      n="$(count "$adml" "//$(el "$table")/$(el "$kind")[@id='$id']")"
      [[ "$n" == 1 ]] || fail "$ref is defined $n times in $adml (once is right)"
    done
  else
    fail "$admx has a malformed reference: $ref"
  fi
done

# The same string and presentation ids in both ADMLs.
ids() {
  { attrs "$1" "//$(el stringTable)/$(el string)/@id" | sed 's/^/string./'
    attrs "$1" "//$(el presentationTable)/$(el presentation)/@id" | sed 's/^/presentation./'
  } | sort
}
if ! difference="$(diff <(ids "${admls[0]}") <(ids "${admls[1]}"))"; then
  fail "the ADMLs define different ids (< only in ${admls[0]}, > only in ${admls[1]}):"
  echo "$difference" | grep '^[<>]' >&2
fi

# Each text box fills a text element of the ADMX.
mapfile -t elements < <(attrs "$admx" "//$(el elements)/*/@id")
for adml in "${admls[@]}"; do
  while read -r ref; do
    [[ -z "$ref" ]] && continue
    printf '%s\n' "${elements[@]}" | grep -qxF "$ref" ||
      fail "$adml has a text box for \"$ref\", which no element of the ADMX has"
  done < <(attrs "$adml" "//$(el presentation)/*/@refId")
done

# Every policy, and any element with a key of its own, under the one key.
[[ "$(count "$admx" "//$(el policy)")" != 0 ]] || fail "$admx has no policies"
while read -r name; do
  [[ -n "$name" ]] && fail "policy \"$name\" does not use the key $key"
done < <(attrs "$admx" "//$(el policy)[not(@key='$key')]/@name")
while read -r bad; do
  [[ -n "$bad" ]] && fail "an element of the ADMX has the key \"$bad\", not $key"
done < <(attrs "$admx" "//$(el policy)//*/@key[. != '$key']")

# The values: the texts as text elements, the switches with 1 on and 0 off.
for v in ServerURL DeviceName UpdateFeed; do
  [[ "$(count "$admx" "//$(el policy)/$(el elements)/$(el text)[@valueName='$v']")" == 1 ]] ||
    fail "the text value $v is not in the ADMX once as a text element"
done
for v in AllowSignOut ShowTestPrint; do
  [[ "$(count "$admx" "//$(el policy)[@valueName='$v'][$(el enabledValue)/$(el decimal)/@value='1'][$(el disabledValue)/$(el decimal)/@value='0']")" == 1 ]] ||
    fail "the switch $v is not in the ADMX once as a policy value with enabledValue 1 and disabledValue 0"
done

[[ $failed -eq 0 ]] || exit 1
echo "policy template test: the ADMX and both ADMLs agree"
