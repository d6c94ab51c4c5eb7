#!/usr/bin/env bash
# The desktop application on a real (virtual) display: --help and --version
# without one; the window shows the panel page, a second launch hands over
# and ends with 0, SIGTERM and SIGINT stop it as they stop the headless host;
# a hidden start while signed in shows only the tray and runs no web process
# until a second launch shows its window, and says in its log that no tray
# is there to show the icon (but not when one is). With no browser and no
# application for the print log installed, the tray's "Beheerpaneel openen"
# and "Printlog openen" show a dialog that names the address or the file and
# copies it.
#   smoke_gtk.sh <quillbark> <quillbark-gtk-probe> <artefact folder>
# Runs itself again under xvfb-run and dbus-run-session.
set -euo pipefail
app="$1"
probe="$2"
artefacts="$3"

fail() {
  echo "desktop smoke test: $*" >&2
  for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2
  exit 1
}

if [[ -z "${QB_SMOKE_INNER:-}" ]]; then
  for tool in xvfb-run dbus-run-session xwininfo import gdbus; do
    command -v "$tool" >/dev/null || { echo "desktop smoke test: $tool is missing (see scripts/packages.sh)" >&2; exit 1; }
  done
  # 0. The help and the version need no display.
  help="$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" --help)" || { echo "desktop smoke test: --help ended with $?" >&2; exit 1; }
  for word in --hidden --help --version; do
    grep -q -- "$word" <<<"$help" || { echo "desktop smoke test: the help does not name $word" >&2; exit 1; }
  done
  version="$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" --version)" || { echo "desktop smoke test: --version ended with $?" >&2; exit 1; }
  [[ "$version" =~ ^quillbark\ [0-9] ]] || { echo "desktop smoke test: --version printed '$version'" >&2; exit 1; }
  export QB_SMOKE_INNER=1
  exec xvfb-run -a -s '-screen 0 1024x800x24' dbus-run-session -- bash "$0" "$@"
fi

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$artefacts" "$work/run"
chmod 700 "$work/run"
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset ProgramData AppData
# The system's shared data without its applications: no browser and nothing
# that opens a CSV file, whatever this machine has installed.
mkdir -p "$work/share"
for d in /usr/share/*; do [[ "${d##*/}" == applications ]] || ln -s "$d" "$work/share/"; done
export XDG_DATA_DIRS="$work/share"
config="$work/data/Quillbark/config.json"
agent_log="$work/data/Quillbark/logs/quillbark-agent.log"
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
shown() { xwininfo -name "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# Chooses the item of that label in the tray menu, through the menu that the
# indicator exports on the session bus (no tray here to click it in).
menu_item() {
  local menu=(--session --dest nl.quillbark.Desktop --object-path /org/ayatana/NotificationItem/quillbark/Menu)
  local id
  id="$(gdbus call "${menu[@]}" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' |
    grep -oP "\(\d+, \{[^}]*'label': <'$1'>" | grep -oP '^\(\K\d+')" || return 1
  gdbus call "${menu[@]}" --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null
}
# Whether the process runs with SIGINT or SIGTERM blocked: the mask passes
# on to the programs it starts.
stop_signals_blocked() {
  local blocked
  blocked="$(awk '/^SigBlk:/ { print $2 }' "/proc/$1/status")"
  (( 0x$blocked & ((1 << (2 - 1)) | (1 << (15 - 1))) ))
}
clipboard_is() { [[ "$("$probe" clipboard)" == "$1" ]]; }
# Ends the program with a signal: exit status 0, and the agent's stop in its
# output, as the headless host logs it.
stop_with() {
  local sig="$1" pid="$2" out="$3" status=0
  kill "-$sig" "$pid"
  wait "$pid" || status=$?
  [[ "$status" == 0 ]] || fail "$sig ended the program with $status"
  grep -q "Quillbark Agent gestopt" "$out" || fail "no stop line after $sig"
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
# WebKit's processes stop when they are told to.
for p in $(pgrep -P "$first"); do
  if stop_signals_blocked "$p"; then fail "$(cat "/proc/$p/comm") runs with SIGINT or SIGTERM blocked"; fi
done
{
  echo "shown window: quillbark $(memory "$first")"
  for p in $(pgrep -P "$first"); do echo "  $(tr '\0' ' ' < "/proc/$p/cmdline" | cut -c1-60): $(memory "$p")"; done
} | tee "$artefacts/memory.txt"

# 2. A second launch hands over to the first and ends with 0.
timeout 20 "$app" > "$work/second.log" 2>&1 || fail "the second launch ended with $?"
viewable || fail "the first window is gone after the second launch"
stop_with TERM "$first" "$work/first.log"

# 3. Signed in and started hidden: the tray only, no web process.
echo "{\"ui_addr\":\"127.0.0.1:$port\",\"server_url\":\"http://127.0.0.1:9\",\"token\":\"t\"}" > "$config"
"$app" --hidden > "$work/hidden.log" 2>&1 &
hidden=$!
until_ok tray_item || fail "no tray item in the hidden start"
sleep 3
if viewable; then fail "the hidden start shows a window"; fi
if web_processes "$hidden"; then fail "the hidden start runs a web process"; fi
echo "hidden start, no web process: quillbark $(memory "$hidden")" | tee -a "$artefacts/memory.txt"
# Nothing on this display shows the icon: the log says so once, with the
# ways to the window.
until_ok grep -q "geen systeemvak gevonden" "$work/hidden.log" || fail "no line about the missing tray"
[[ "$(grep -c "geen systeemvak gevonden" "$work/hidden.log")" == 1 ]] || fail "more than one line about the tray"
grep -q "open het venster door Quillbark nog eens te starten of ga in een browser naar http://127.0.0.1:$port$" \
  "$work/hidden.log" || fail "the tray line does not say how to open the window"

# The admin page with no browser: a dialog names the address, and
# "Kopiëren" puts it on the clipboard.
until_ok menu_item "Beheerpaneel openen" || fail "no menu item Beheerpaneel openen"
until_ok shown Beheerpaneel || fail "no dialog for the admin page"
import -window root "$artefacts/admin-dialog.png"
texts="$("$probe" texts)"
grep -qF "Er is geen browser ingesteld om het beheerpaneel te openen." <<<"$texts" || fail "the dialog says: $texts"
grep -qxF "http://127.0.0.1:9/admin" <<<"$texts" || fail "the dialog does not name the address: $texts"
"$probe" press Kopiëren || fail "no button Kopiëren"
until_ok not shown Beheerpaneel || fail "the dialog stays after Kopiëren"
until_ok clipboard_is "http://127.0.0.1:9/admin" || fail "the address is not on the clipboard"
# The print log with nothing to open it: the dialog names the file.
print_log="$work/data/Quillbark/logs/print-log.csv"
echo "tijd;job" > "$print_log"
until_ok menu_item "Printlog openen" || fail "no menu item Printlog openen"
until_ok shown Printlog || fail "no dialog for the print log"
texts="$("$probe" texts)"
grep -qF "Er is geen programma ingesteld om het printlog te openen." <<<"$texts" || fail "the dialog says: $texts"
grep -qxF "$print_log" <<<"$texts" || fail "the dialog does not name the file: $texts"
"$probe" press Sluiten || fail "no button Sluiten"
until_ok not shown Printlog || fail "the dialog stays after Sluiten"
clipboard_is "http://127.0.0.1:9/admin" || fail "Sluiten changed the clipboard"

# 4. A second launch shows the hidden window.
timeout 20 "$app" > "$work/third.log" 2>&1 || fail "the launch after the hidden start ended with $?"
until_ok viewable || fail "a second launch did not show the hidden window"
kill "$hidden"; wait "$hidden" 2>/dev/null || true

# 5. With a system tray on the display nothing is said of one; a browser
# that the program starts can be stopped; SIGINT stops the program as
# SIGTERM does, with its quit dialog open.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\nexec cp /proc/self/status "%s"\n' "$work/browser.status" > "$work/browser.sh"
chmod +x "$work/browser.sh"
printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;\n' \
  "$work/browser.sh" > "$XDG_DATA_HOME/applications/qb-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=qb-browser.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"
"$probe" tray > "$work/tray.log" 2>&1 &
tray=$!
until_ok grep -q tray "$work/tray.log" || fail "the stand-in tray did not start"
"$app" --hidden > "$work/traystart.log" 2>&1 &
withtray=$!
until_ok tray_item || fail "no tray item in the start with a tray"
timeout 20 "$app" > "$work/fifth.log" 2>&1 || fail "the launch with a tray ended with $?"
until_ok viewable || fail "a second launch did not show the window of the start with a tray"
if grep -q "geen systeemvak" "$work/traystart.log"; then fail "the log says there is no tray while there is one"; fi
until_ok menu_item "Beheerpaneel openen" || fail "no menu item Beheerpaneel openen in the start with a tray"
until_ok grep -q '^SigBlk:' "$work/browser.status" || fail "the browser was not started"
blocked="$(awk '/^SigBlk:/ { print $2 }' "$work/browser.status")"
if (( 0x$blocked & ((1 << (2 - 1)) | (1 << (15 - 1))) )); then fail "the browser starts with signals blocked: $blocked"; fi
# The signal also closes a dialog that is open.
until_ok menu_item "Quillbark afsluiten" || fail "no menu item Quillbark afsluiten"
until_ok shown "Quillbark afsluiten?" || fail "no quit dialog"
stop_with INT "$withtray" "$work/traystart.log"
kill "$tray"

# 6. A configuration that does not read: a dialog says why, and so does the
# agent log.
echo '{kapot' > "$config"
"$app" > "$work/fatal.log" 2>&1 &
fatal=$!
until_ok viewable || fail "no dialog for a fatal start"
until_ok grep -q "is ongeldig" "$agent_log" || fail "the fatal start is not in the agent log"
grep -q "is ongeldig" "$work/fatal.log" || fail "the fatal start is not on standard error"
# SIGTERM closes the dialog, and the start ends as it would have.
kill "$fatal"
status=0
wait "$fatal" || status=$?
[[ "$status" == 1 ]] || fail "SIGTERM ended the fatal start with $status"
echo "desktop smoke test: passed"
