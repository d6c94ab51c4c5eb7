#!/usr/bin/env bash
# The README's demo road with the real programs: the demo server with its
# virtual printer, the headless agent signed in through its panel as a
# person would, the virtual printer added as a network printer, a receipt
# sent through the till's API, its job "done" and its text, euro sign and
# all, at the printer and in a file.
#   demo_road_test.sh <quillbark-demo-server> <quillbark-agent> [<wine-run.sh>]
# With wine-run.sh, the agent is the Windows build under Wine, against the
# Linux demo server.
set -euo pipefail
demo="$1"
agent="$2"
winerun="${3:-}"
work="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/../support/until.sh"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "demo road: $*" >&2
  for f in "$work"/demo.out "$work"/agent.out; do [[ -f "$f" ]] && { echo "--- $f"; tail -30 "$f"; }; done >&2
  exit 1
}
[[ -x "$demo" ]] || fail "no demo server at $demo (build the linux preset first: cmake --build --preset linux)"
[[ -f "$agent" ]] || fail "no agent at $agent"
command -v curl >/dev/null && command -v jq >/dev/null || fail "curl and jq are needed (see scripts/packages.sh)"

"$demo" --listen 127.0.0.1:0 --printer 127.0.0.1:0 --receipts "$work/bonnen" >"$work/demo.out" 2>&1 &
pids+=($!)
has_started() { grep -q '^Stoppen' "$work/demo.out"; }
until_ok has_started || fail "the demo server did not start"
server="$(grep -o 'Serveradres:  http://[0-9.:]*' "$work/demo.out" | awk '{print $2}')"
printer="$(grep -o 'Bonprinter:   [0-9.:]*' "$work/demo.out" | awk '{print $2}')"
grep -q 'Account:      demo@quillbark.test / demo   (team Demowinkel)' "$work/demo.out" || fail "the start text names no demo account"
grep -q 'geheugen' "$work/demo.out" || fail "the start text does not say that all is in memory"

# The agent, with its panel on a port of its own (below 32768, where
# outgoing connections take their ports from).
port=$((20000 + RANDOM % 12000))
panel="http://127.0.0.1:$port"
echo "{\"ui_addr\":\"127.0.0.1:$port\"}" >"$work/config.json"
if [[ -n "$winerun" ]]; then
  # The agent's data folder in the Wine prefix is the shared one: the test
  # holds the prefix's agent lock, and leaves the folder as it found it.
  data="$("$winerun" winepath -u 'C:\ProgramData' 2>/dev/null | tr -d '\r')/Quillbark"
  rm -rf "$data"
  trap 'cleanup; rm -rf "$data"' EXIT
  "$winerun" "$agent" --config "Z:$work/config.json" >"$work/agent.out" 2>&1 &
else
  HOME="$work/home" XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/xdg-config" \
    "$agent" --config "$work/config.json" >"$work/agent.out" 2>&1 &
fi
pids+=($!)
answers() { curl -sf -m 5 "$panel/api/status" >/dev/null; }
until_ok answers || fail "the agent's panel does not answer at $panel"

# Sign in and add the printer as the page does.
to_panel() { curl -s -m 60 -H 'X-Quillbark: 1' -H 'Content-Type: application/json' -d "$2" "$panel$1"; }
signed="$(to_panel /api/login "{\"server_url\":\"$server\",\"email\":\"demo@quillbark.test\",\"password\":\"demo\"}")"
[[ "$(jq -r '.team // .error' <<<"$signed")" == "Demowinkel" ]] || fail "sign-in: $signed"
added="$(to_panel /api/network-printers "{\"name\":\"Demo-bonprinter\",\"host\":\"${printer%:*}\",\"port\":${printer##*:}}")"
[[ "$(jq -r .ok <<<"$added")" == "true" ]] || fail "adding the printer: $added"

printer_id() { curl -s -m 5 "$server/api/printers" | jq -r --arg k "net:$printer" '.[] | select(.key == $k) | .id'; }
announced() { [[ -n "$(printer_id)" ]]; }
until_ok announced || fail "the agent did not announce net:$printer; the server has: $(curl -s -m 5 "$server/api/printers")"
job="$(curl -s -m 5 -H 'Content-Type: application/json' \
  -d "{\"printer_id\":$(printer_id),\"title\":\"Demobon\",\"text\":\"Koffie   € 2,80\\nTotaal   € 2,80\\n\"}" \
  "$server/api/print-jobs" | jq -r .id)"
[[ "$job" =~ ^[0-9]+$ ]] || fail "the till's API made no job"
status() { curl -s -m 5 "$server/api/print-jobs/$job" | jq -r .status; }
done_() { [[ "$(status)" == "done" ]]; }
until_ok done_ || fail "job $job is $(status), not done"

# The agent reports once its last byte is sent: the printer may still be
# keeping the receipt.
receipt() { curl -s -m 5 "$server/api/receipts" | jq -r ".receipts[0].$1 // empty"; }
kept() { [[ -n "$(receipt file)" ]]; }
until_ok kept || fail "the virtual printer kept no receipt"
[[ "$(receipt text)" == *"Totaal   € 2,80"* ]] || fail "the virtual printer shows: $(receipt text)"
file="$(receipt file)"
[[ -f "$file" ]] || fail "no receipt file at $file"
grep -q "job $job geprint op net:$printer" "$work/agent.out" || fail "the agent's log does not show the job"
echo "demo road: job $job printed on net:$printer"
