#!/usr/bin/env bash
# Installs what is missing, builds Quillbark (Linux) and runs it: the desktop
# application where a display exists, else the headless agent. Either way the
# panel is at http://127.0.0.1:17717. Extra arguments go to the program (for
# the headless agent, for example --config PATH). Stop it with Ctrl+C, or
# from the tray ("Quillbark afsluiten").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qb_install "${QB_BUILD_PACKAGES[@]}" googletest libgtest-dev libgmock-dev
qb_curl_source
cmake --preset linux >/dev/null
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${QB_HEADLESS:-}" ]]; then
  cmake --build --preset linux --target quillbark
  exec build/linux/src/cmd/quillbark "$@"
fi
cmake --build --preset linux --target quillbark-agent
exec build/linux/src/cmd/quillbark-agent "$@"
