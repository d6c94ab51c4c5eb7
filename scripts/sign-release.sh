#!/usr/bin/env bash
# Makes the update feed of a release in the current folder: feed.json, which
# names the version and the Windows installer with its size and SHA-256, and
# feed.json.sig, the ECDSA P-256 signature over feed.json's exact bytes with
# SHA-256, made with the vendor's private key by the openssl command.
#   scripts/sign-release.sh --key KEY.pem --version VERSION --url URL [--notes TEXT] INSTALLER
# Put both files, unchanged, beside each other on any web server; the agents'
# update feed is the address of feed.json. The private key stays with the
# vendor: never in the repository, never on the web server.
set -euo pipefail

usage() {
  echo "usage: $0 --key KEY.pem --version VERSION --url URL [--notes TEXT] INSTALLER" >&2
  exit 2
}
key="" version="" url="" notes="" installer=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --key) key="${2:-}"; shift 2 || usage ;;
    --version) version="${2:-}"; shift 2 || usage ;;
    --url) url="${2:-}"; shift 2 || usage ;;
    --notes) notes="${2:-}"; shift 2 || usage ;;
    -*) usage ;;
    *) [[ -z "$installer" ]] || usage; installer="$1"; shift ;;
  esac
done
[[ -n "$key" && -n "$version" && -n "$url" && -n "$installer" ]] || usage
[[ -f "$key" ]] || { echo "sign-release: no key at $key" >&2; exit 1; }
[[ -f "$installer" ]] || { echo "sign-release: no installer at $installer" >&2; exit 1; }
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "sign-release: the version is dotted numbers, such as 0.2.2" >&2; exit 1; }
[[ "$url" =~ ^https?://[^[:space:]\"\\]+$ ]] || { echo "sign-release: the address is an http(s) address without blanks, quotes or backslashes" >&2; exit 1; }
command -v openssl >/dev/null || { echo "sign-release: the openssl command is missing (apt-get install openssl)" >&2; exit 1; }
# What the agents take: a P-256 key, and an installer whose name ends in .msi
# or .exe and holds nothing but letters, digits, dots, dashes and underscores.
openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q 'prime256v1' ||
  { echo "sign-release: $key is no P-256 private key (openssl ecparam -name prime256v1 -genkey -noout -out KEY.pem)" >&2; exit 1; }
name="${url%%[?#]*}"
name="${name##*/}"
[[ "$name" =~ ^[A-Za-z0-9_-][A-Za-z0-9._-]*\.([mM][sS][iI]|[eE][xX][eE])$ ]] ||
  { echo "sign-release: the address must end in the installer's name (.msi or .exe): $url" >&2; exit 1; }

# A text in JSON: backslashes and quotes escaped, control characters left out.
json_text() {
  local s="${1//\\/\\\\}"
  s="${s//\"/\\\"}"
  printf '"%s"' "$(printf '%s' "$s" | tr -d '\000-\037')"
}

size="$(stat -c %s "$installer")"
sha256="$(openssl dgst -sha256 -r "$installer" | cut -d' ' -f1)"
published="$(date +%Y-%m-%dT%H:%M:%S%:z)"
printf '{"version":"%s","published":"%s","notes":%s,"windows":{"url":"%s","sha256":"%s","size":%s}}\n' \
  "$version" "$published" "$(json_text "$notes")" "$url" "$sha256" "$size" > feed.json
openssl dgst -sha256 -sign "$key" -out feed.json.sig feed.json
# The signature checked at once with the key's public half, as an agent will.
openssl dgst -sha256 -verify <(openssl pkey -in "$key" -pubout) -signature feed.json.sig feed.json >/dev/null
echo "feed.json and feed.json.sig for version $version ($size bytes, sha256 $sha256)"
