#!/usr/bin/env bash
# The feeds of the update tests, signed by scripts/sign-release.sh as a
# vendor signs them:
#   make-feeds.sh OUTDIR SIGN-RELEASE TEST-KEY OTHER-KEY
# OUTDIR/installer.bin is the download; OUTDIR/<name>.json and <name>.json.sig
# are feeds for it: good (0.2.2), same (0.2.1), older (0.2.0) by the test
# key, and other (0.2.2) by the other key.
set -euo pipefail
out="$1" sign="$2" key="$3" other="$4"
mkdir -p "$out"
cd "$out"
head -c 4096 /dev/zero | tr '\0' 'Q' > installer.bin
feed() {
  bash "$sign" --key "$2" --version "$3" --url "http://127.0.0.1:1/quillbark-$3-x64.msi" --notes "Versie $3" \
    installer.bin > /dev/null
  mv feed.json "$1.json"
  mv feed.json.sig "$1.json.sig"
}
feed good "$key" 0.2.2
feed same "$key" 0.2.1
feed older "$key" 0.2.0
feed other "$other" 0.2.2
