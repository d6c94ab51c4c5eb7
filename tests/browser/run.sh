#!/usr/bin/env bash
# Runs the real-browser tests of the control panel page against a built
# agent: ./run.sh [path/to/quillbark-agent]   (or set QB_AGENT)
# Screenshots and failure artefacts go to $QB_BROWSER_ARTIFACTS
# (default /tmp/quillbark-browser-artifacts).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ $# -ge 1 ]]; then
  QB_AGENT="$1"
fi
export QB_AGENT="${QB_AGENT:-$here/../../build/linux/src/cmd/quillbark-agent}"
export QB_BROWSER_ARTIFACTS="${QB_BROWSER_ARTIFACTS:-/tmp/quillbark-browser-artifacts}"
chromium="${QB_CHROMIUM:-/usr/bin/chromium}"

fail() {
  echo "browser tests: $*" >&2
  exit 1
}

[[ -x "$chromium" ]] || fail "Chromium not found at $chromium (apt-get install chromium, or set QB_CHROMIUM)"
[[ -d "$here/node_modules/playwright-core" ]] || fail "playwright-core missing: run 'npm ci' in $here"
[[ -x "$QB_AGENT" ]] || fail "agent not found or not executable: $QB_AGENT (build it, or pass its path)"
command -v node >/dev/null || fail "node not found"

mkdir -p "$QB_BROWSER_ARTIFACTS"
cd "$here"
exec node --test --test-concurrency=1 ./*.test.js
