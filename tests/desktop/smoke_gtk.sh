#!/usr/bin/env bash
# The desktop application on a real (virtual) display: the window shows the
# panel page, a second launch hands over and ends with 0, and a hidden start
# while signed in shows only the tray and runs no web process until a second
# launch shows its window.
#   smoke_gtk.sh <quillbark> <artefact folder>
# Runs itself again under xvfb-run and dbus-run-session.
set -euo pipefail
app="$1"
artefacts="$2"

fail() {
  echo "desktop smoke test: $*" >&2
  for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2
  exit 1
}

if [[ -z "${QB_SMOKE_INNER:-}" ]]; then
  for tool in xvfb-run dbus-run-session xwininfo import; do
    command -v "$tool" >/dev/null || { echo "desktop smoke test: $tool is missing (see scripts/packages.sh)" >&2; exit 1; }
  done
  export QB_SMOKE_INNER=1
  exec xvfb-run -a -s '-screen 0 1024x800x24' dbus-run-session -- bash "$0" "$@"
fi

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$artefacts" "$work/run"
chmod 700 "$work/run"
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset ProgramData AppData
config="$work/data/Quillbark/config.json"
mkdir -p "$(dirname "$config")"
# Below 32768, where outgoing connections take their ports from.
port=$((20000 + RANDOM % 12000))

source "$(dirname "${BASH_SOURCE[0]}")/../support/until.sh"
viewable() { xwininfo -name Quillbark | grep -q 'Map State: IsViewable'; }
tray_item() { xwininfo -root -tree | grep -q '"Quillbark — '; }
web_processes() { pgrep -P "$1" -f WebKit >/dev/null; }
private_kb() { awk '/^(Private_Clean|Private_Dirty):/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }
dirty_kb() { awk '/^Private_Dirty:/ { print $2 }' "/proc/$1/smaps_rollup"; }
rss_kb() { awk '/^Rss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
anon_kb() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }
memory() {
  echo "$(rss_kb "$1") kB resident, $(private_kb "$1") kB private of which $(dirty_kb "$1") kB dirty, $(anon_kb "$1") kB RssAnon"
}

# 1. Signed out: the window shows the panel page.
echo "{\"ui_addr\":\"127.0.0.1:$port\"}" > "$config"
"$app" > "$work/first.log" 2>&1 &
first=$!
until_ok viewable || fail "no window"
until_ok tray_item || fail "no tray item"
until_ok grep -q "Quillbark-venster: http://127.0.0.1:$port" "$work/first.log" || fail "the agent did not start its panel"
sleep 3  # the page's first refresh
import -window root "$artefacts/window.png"
{
  echo "shown window: quillbark $(memory "$first")"
  for p in $(pgrep -P "$first"); do echo "  $(tr '\0' ' ' < "/proc/$p/cmdline" | cut -c1-60): $(memory "$p")"; done
} | tee "$artefacts/memory.txt"

# 2. A second launch hands over to the first and ends with 0.
timeout 20 "$app" > "$work/second.log" 2>&1 || fail "the second launch ended with $?"
viewable || fail "the first window is gone after the second launch"
kill "$first"; wait "$first" 2>/dev/null || true

# 3. Signed in and started hidden: the tray only, no web process.
echo "{\"ui_addr\":\"127.0.0.1:$port\",\"server_url\":\"http://127.0.0.1:9\",\"token\":\"t\"}" > "$config"
"$app" --hidden > "$work/hidden.log" 2>&1 &
hidden=$!
until_ok tray_item || fail "no tray item in the hidden start"
sleep 3
if viewable; then fail "the hidden start shows a window"; fi
if web_processes "$hidden"; then fail "the hidden start runs a web process"; fi
echo "hidden start, no web process: quillbark $(memory "$hidden")" | tee -a "$artefacts/memory.txt"

# 4. A second launch shows the hidden window.
timeout 20 "$app" > "$work/third.log" 2>&1 || fail "the launch after the hidden start ended with $?"
until_ok viewable || fail "a second launch did not show the hidden window"
kill "$hidden"; wait "$hidden" 2>/dev/null || true
# 5. A configuration that does not read: a dialog says why, and so does the
# agent log.
echo '{kapot' > "$config"
"$app" > "$work/fatal.log" 2>&1 &
fatal=$!
until_ok viewable || fail "no dialog for a fatal start"
until_ok grep -q "is ongeldig" "$work/data/Quillbark/logs/quillbark-agent.log" || fail "the fatal start is not in the agent log"
grep -q "is ongeldig" "$work/fatal.log" || fail "the fatal start is not on standard error"
kill "$fatal"; wait "$fatal" 2>/dev/null || true
echo "desktop smoke test: passed"
