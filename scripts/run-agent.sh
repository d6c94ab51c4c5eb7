#!/usr/bin/env bash
# Installs what is missing, builds Quillbark (Linux) and runs the headless
# agent with its panel at http://127.0.0.1:17717. Extra arguments go to the
# agent (for example --config PATH). Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qb_install "${QB_BUILD_PACKAGES[@]}" googletest libgtest-dev libgmock-dev
cmake --preset linux >/dev/null
cmake --build --preset linux --target quillbark-agent
exec build/linux/src/cmd/quillbark-agent "$@"
