#!/usr/bin/env bash
# Installs what is missing, builds Quillbark (Linux) and runs it: the desktop
# application where a display exists, else the headless agent. Either way the
# panel is at http://127.0.0.1:17717. Extra arguments go to the program (for
# the headless agent, for example --config PATH). Stop it with Ctrl+C, or
# from the tray ("Quillbark afsluiten").
#
# With --demo first, the demo print server (http://127.0.0.1:8080) and its
# virtual receipt printer (127.0.0.1:9100) start first, and the steps to a
# printed receipt are shown; they stop with the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=""
if [[ "${1:-}" == "--demo" ]]; then
  demo=1
  shift
fi
source scripts/packages.sh
# Only what building and running need: the run preset builds no tests and
# no benchmarks, in a build folder of its own (build/run).
qb_install "${QB_BUILD_PACKAGES[@]}"
qb_curl_source
cmake --preset run >/dev/null
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${QB_HEADLESS:-}" ]]; then
  program=quillbark
else
  program=quillbark-agent
fi
cmake --build --preset run --target "$program" ${demo:+quillbark-demo-server}
if [[ -z "$demo" ]]; then
  exec "build/run/src/cmd/$program" "$@"
fi

# The demo server writes its events to a log of its own, so that the
# terminal shows the agent's.
log="build/run/demo-server.log"
build/run/src/demo/quillbark-demo-server --receipts "$PWD/build/run/demo-receipts" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  grep -q '^Stoppen' "$log" && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^Stoppen' "$log"; then
  echo "The demo print server did not start:" >&2
  cat "$log" >&2
  echo "(Is another program using port 8080 or 9100? See: quillbark-demo-server --help)" >&2
  exit 1
fi
grep -v '^Stoppen' "$log"
cat <<EOF

  The demo server's events go to $log.

  To print a receipt:
    1. Open http://127.0.0.1:17717 (the Quillbark window shows the same page).
    2. Sign in: server http://127.0.0.1:8080, e-mail demo@quillbark.test, password demo.
    3. Under the network printers, add 127.0.0.1 with port 9100.
    4. Open http://127.0.0.1:8080, pick the printer and press "Versturen":
       the receipt shows on that page, as the virtual printer received it.

  Ctrl+C stops the agent and the demo server.

EOF
"build/run/src/cmd/$program" "$@"
