#!/usr/bin/env bash
# The MSI under Wine, silent throughout (/qn):
#  1. an install whose service would run a program that every user may
#     change fails with an error code and its step in the log, and leaves
#     nothing behind;
#  2. an older build without the service keeps to Program Files, whatever
#     the command line names;
#  3. the update with the service and the server address (SERVICE=1
#     SERVERURL=...) replaces the older build's files and leaves one product,
#     of this version; the programs, texts, shortcut and icon are in place,
#     the service answers at its panel address, the policy holds the address;
#  4. an older build is refused over it;
#  5. msiexec /x leaves only the data folder;
#  6. an older build with the service chosen by its feature (ADDLOCAL), and
#     an update over it that names nothing, which keeps the service and the
#     address;
#  7. msiexec /x with REMOVEDATA=1 leaves not even the data folder.
# What Wine does not show: a service running as the system (every program
# runs as the one user, and nothing asks for elevation or tells the
# elevated part from the rest), the rights of Program Files (Wine reads a
# folder's rights off its Unix mode), a running program's lock on its file,
# a real rollback (Wine's removes the files before the rollback actions
# run, so a service registered before a failed start stays), Windows
# Installer's carrying over of the features at an update (a stub in Wine;
# the package keeps the service by the registered service instead), the
# upgrade's UPGRADINGPRODUCTCODE (Wine removes the older product as a plain
# uninstall), every user's Start menu for a per-machine package (Wine puts
# the shortcut into the installing user's), the uninstall entry's icon
# (Wine keeps it only with the product's registration), the message of a
# refused install in the log (only its code) and 1603 as the code of an
# install whose step fails (Wine ends with 1627; a shell sees either modulo
# 256).
#   msi_test.sh <wine-run.sh> <msi> <older msi> <staged programs> <version>
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
winerun="$1"
msi="$2"
older="$3"
bin="$4"
version="$5"
work="$(mktemp -d)"

w() { "$winerun" "$@"; }
unix() { w winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# Wine's Z: drive is the Unix root.
win() { printf 'Z:%s' "${1//\//\\}"; }
data="$(unix 'C:\ProgramData')/Quillbark"
fail() {
  echo "msi test: $*" >&2
  for f in "$work"/*.log "$data/logs/quillbark-agent.log"; do [[ -f "$f" ]] && { echo "--- $f"; tail -20 "$f"; }; done >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../support/until.sh"
reg_has() { w reg query "$@" >/dev/null 2>&1; }

[[ -f "$msi" ]] || fail "no MSI at $msi (are wixl and msitools installed? see scripts/packages.sh)"
[[ -f "$older" ]] || fail "no older MSI at $older"
dir="$(unix 'C:\Program Files\Quillbark')"
elsewhere="$(unix 'C:\Elders')"
service='HKLM\System\CurrentControlSet\Services\QuillbarkAgent'
policy='HKLM\SOFTWARE\Policies\Quillbark'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
cleanup() {
  if [[ -f "$dir/quillbark-agent.exe" ]]; then w "$dir/quillbark-agent.exe" service uninstall >/dev/null 2>&1 || true; fi
  for m in "$msi" "$older"; do
    if [[ -n "$(products)" ]]; then w msiexec /x "$(win "$m")" /qn >/dev/null 2>&1 || true; fi
  done
  # A policy left behind would steer every later agent in this prefix.
  if reg_has "$policy" /reg:64; then w reg delete "$policy" /f /reg:64 >/dev/null 2>&1 || true; fi
  if reg_has "$run_key" /v quillbark; then w reg delete "$run_key" /v quillbark /f >/dev/null 2>&1 || true; fi
  rm -rf "$work" "$data" "$dir" "$elsewhere" "${profile:-}" "$data".oud-* "$dir".oud-*
}
# A service left installed would change how the later tests' desktop starts.
trap cleanup EXIT

# msiexec with its verbose log in $work/<name>.log and its output (the
# custom actions') in $work/<name>.out.
msiexec() {
  local name="$1"
  shift
  w msiexec "$@" /qn /l*v "$(win "$work/$name.log")" > "$work/$name.out" 2>&1
}
# The uninstall entries named Quillbark, one line each: version, publisher.
products() {
  w reg export 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' "$(win "$work/uninstall.reg")" /y \
    >/dev/null 2>&1 || return 0
  iconv -f utf-16 -t utf-8 "$work/uninstall.reg" | tr -d '\r' |
    awk -F'"' '/^\[/ { if (n == "Quillbark") print v ", " p; n = v = p = "" }
               $2 == "DisplayName" { n = $4 } $2 == "DisplayVersion" { v = $4 } $2 == "Publisher" { p = $4 }
               END { if (n == "Quillbark") print v ", " p }'
}
# A property's value as the install resolved it, from its log.
resolved() { sed -n "s/^Property(S): $1 = //p" "$work/$2.log" | tr -d '\r' | head -1; }
policy_is() { w reg query "$policy" /v ServerURL /reg:64 2>/dev/null | tr -d '\r' | grep -qF "ServerURL    REG_SZ    $1"; }
answers() { until_ok w "$dir/quillbark-agent.exe" status; }

# What a shop already has: a configuration, with the panel on a free port
# below 32768, where outgoing connections take their ports from.
rm -rf "$data" "$dir" "$elsewhere"
mkdir -p "$data"
port=$((20000 + RANDOM % 12000))
echo "{\"ui_addr\":\"127.0.0.1:$port\"}" > "$data/config.json"

# 1. An install folder that every user may change: the service's
# registration refuses its program, and the install is rolled back.
mkdir -p "$dir"
chmod 0777 "$dir"
if msiexec refused /i "$(win "$msi")" SERVICE=1; then fail "an install into a folder that every user may change succeeded"; fi
grep -qE 'InstallService\. Return value [03]\.' "$work/refused.log" || fail "the log does not show the failed service registration"
grep -q "door een gewone gebruiker te wijzigen" "$work/refused.out" || fail "the service registration gave no reason"
if reg_has "$service"; then fail "a failed install left the service registered"; fi
[[ -z "$(products)" ]] || fail "a failed install left an uninstall entry: $(products)"
[[ ! -e "$dir/quillbark-agent.exe" ]] || fail "a failed install left its programs"
rm -rf "$dir"

# 2. An older build without the service; a public INSTALLFOLDER does not
# move it.
msiexec older /i "$(win "$older")" INSTALLFOLDER='C:\Elders' || fail "the older build's install ended with $?"
[[ -f "$dir/quillbark-agent.exe" && ! -e "$elsewhere" ]] || fail "the command line moved the install folder"
if reg_has "$service"; then fail "the service was installed without being chosen"; fi
if reg_has "$policy" /reg:64; then fail "a policy was written without SERVERURL"; fi
grep -q 'ShareDataFolder\. Return value 1\.' "$work/older.log" || fail "the data folder was not left to every account"
# What the update must put back.
echo x >> "$dir/quillbark.exe"
echo x >> "$dir/LICENSE.txt"

# 3. The update, with the service and the server address.
msiexec install /i "$(win "$msi")" SERVICE=1 SERVERURL=https://print.example || fail "the update ended with $?"
for f in quillbark.exe quillbark-agent.exe LICENSE.txt NOTICE.txt licenses/boost.txt licenses/nlohmann-json.txt \
  licenses/gcc-runtime.txt licenses/mingw-w64.txt policy/quillbark.admx policy/en-US/quillbark.adml \
  policy/nl-NL/quillbark.adml; do
  [[ -f "$dir/$f" ]] || fail "no $f in Program Files\\Quillbark"
done
for f in quillbark.exe quillbark-agent.exe; do
  cmp -s "$dir/$f" "$bin/$f" || fail "the update did not replace $f"
done
cmp -s "$dir/LICENSE.txt" "$repo/LICENSE" || fail "LICENSE.txt is not the Apache License 2.0 of the source"
grep -q "Apache License, Version 2.0" "$dir/NOTICE.txt" || fail "NOTICE.txt does not name the licence"
[[ "$(products)" == "$version, Quillbark" ]] || fail "not one product of version $version after the update: $(products)"
[[ "$(w "$dir/quillbark-agent.exe" --version | tr -d '\r')" == "quillbark-agent $version" ]] ||
  fail "the installed agent does not answer --version"
# The shortcut, where this Windows Installer puts a per-machine package's
# Start menu (Windows: every user's; Wine: the installing user's).
menu="$(resolved ProgramMenuFolder install)"
[[ -n "$menu" && -f "$(unix "$menu")/Quillbark.lnk" ]] || fail "no Start-menu shortcut in $menu"
w reg export 'HKLM\Software\Classes\Installer\Products' "$(win "$work/products.reg")" /y >/dev/null 2>&1 ||
  fail "no product registration"
icon="$(iconv -f utf-16 -t utf-8 "$work/products.reg" | tr -d '\r' | sed -n 's/^"ProductIcon"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g')"
[[ -n "$icon" ]] || fail "the product has no icon"
cmp -s "$(unix "$icon")" "$repo/icons/tray-ok.ico" || fail "the product's icon is not the tray's: $icon"
w reg query "$service" /v ImagePath 2>/dev/null | tr -d '\r' |
  grep -qF '"C:\Program Files\Quillbark\quillbark-agent.exe" service run' || fail "the service is not registered"
answers || fail "the service does not answer at 127.0.0.1:$port"
policy_is https://print.example || fail "the policy does not hold the server address"
echo "installed size: $(du -sk "$dir" | cut -f1) KiB in Program Files\\Quillbark; MSI $(stat -c %s "$msi") bytes"

# 4. An older build over it is refused, with its message in Dutch.
if msiexec downgrade /i "$(win "$older")"; then fail "an older build installed over a newer one"; fi
msiinfo export "$msi" LaunchCondition | grep -q "nieuwere versie van Quillbark" || fail "no Dutch message for an older build"
[[ "$(products)" == "$version, Quillbark" ]] || fail "the refused older build changed the products: $(products)"

# 5. The uninstall leaves only the data folder; it takes the start at
# log-on and the window's profile of whoever removes Quillbark.
profile="$(unix "$(resolved LocalAppDataFolder install)")/Quillbark/window"
w reg add "$run_key" /v quillbark /d '"C:\Program Files\Quillbark\quillbark.exe" --hidden' /f >/dev/null
mkdir -p "$profile"
msiexec uninstall /x "$(win "$msi")" || fail "the uninstall ended with $?"
[[ ! -e "$dir" ]] || fail "the uninstall left $(ls "$dir")"
[[ ! -e "$(unix "$menu")/Quillbark.lnk" ]] || fail "the shortcut is still there"
if reg_has "$service"; then fail "the service is still registered"; fi
if reg_has "$policy" /reg:64; then fail "the policy is still there"; fi
[[ -z "$(products)" ]] || fail "the uninstall entry is still there: $(products)"
if reg_has "$run_key" /v quillbark; then fail "the start at log-on is still there"; fi
[[ ! -e "$profile" ]] || fail "the window's profile is still there"
[[ -f "$data/config.json" ]] || fail "the uninstall removed the configuration"

# 6. The service as a feature, and an update that names nothing.
msiexec older2 /i "$(win "$older")" ADDLOCAL=Service SERVERURL=https://old.example ||
  fail "the older build's install with ADDLOCAL=Service ended with $?"
[[ -f "$dir/quillbark.exe" ]] || fail "ADDLOCAL=Service did not install the programs"
answers || fail "the older build's service does not answer"
msiexec update /i "$(win "$msi")" || fail "the update without properties ended with $?"
[[ "$(products)" == "$version, Quillbark" ]] || fail "not one product of version $version after the update: $(products)"
answers || fail "the update did not keep the service"
policy_is https://old.example || fail "the update did not keep the server address"

# 7. And the uninstall that removes the data too.
msiexec removedata /x "$(win "$msi")" REMOVEDATA=1 || fail "the uninstall with REMOVEDATA=1 ended with $?"
[[ ! -e "$data" ]] || fail "REMOVEDATA=1 left the data folder"
[[ ! -e "$dir" ]] || fail "the uninstall left $(ls "$dir")"
if reg_has "$service"; then fail "the service is still registered"; fi
echo "msi test: passed"
