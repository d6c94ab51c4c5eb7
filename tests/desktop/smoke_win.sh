#!/usr/bin/env bash
# The Windows application under Wine on a virtual display, in a Wine
# virtual desktop with its taskbar and tray: a start shows the tray icon and
# starts the browser (a stand-in for Edge, found through App Paths, that
# records its arguments and goes through the private origin's cookie flow);
# the tray's menu and left click, a second launch, quitting through the menu
# and its dialog, and a hidden start while signed in that starts no browser;
# --help and --version; "Printlog openen" with nothing installed for a CSV
# file, whose dialog names the file and copies it; and a close of the
# program's window from outside, which stops it as quitting does: the agent
# logs its stop and the exit status is 0.
#   smoke_win.sh <wine-run.sh> <quillbark.exe> <fake-edge.exe> <desktop-probe.exe> <artefact folder>
# Runs itself again under xvfb-run.
set -euo pipefail
winerun="$1"
app_exe="$2"
edge_exe="$3"
probe_exe="$4"
artefacts="$5"
W=1024
H=768

if [[ -z "${QB_SMOKE_INNER:-}" ]]; then
  for tool in xvfb-run import convert; do
    command -v "$tool" >/dev/null || { echo "desktop smoke test: $tool is missing (see scripts/packages.sh)" >&2; exit 1; }
  done
  export QB_SMOKE_INNER=1
  exec xvfb-run -a -s "-screen 0 ${W}x${H}x24" bash "$0" "$@"
fi

work="$(mktemp -d)"
desktop="qbsmoke$$"
edge_key='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
# The programs of an earlier run that did not end would hold the instance.
end_programs() { "$winerun" taskkill /f /im quillbark.exe /im fake-edge.exe >/dev/null 2>&1 || true; }
cleanup() {
  end_programs
  kill $(jobs -p) 2>/dev/null || true
  "$winerun" reg delete "$edge_key" /f >/dev/null 2>&1 || true
  if [[ -n "${made_print_log:-}" ]]; then rm -f "$made_print_log"; fi
  for exe in quillbark.exe desktop-probe.exe; do
    "$winerun" reg delete "HKCU\\Software\\Wine\\AppDefaults\\$exe\\Explorer" /f >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artefacts" "$work/app"
rm -f "$artefacts/failure.png"

fail() {
  echo "desktop smoke test: $*" >&2
  import -window root "$artefacts/failure.png" 2>/dev/null || true
  "$winerun" "$work/app/desktop-probe.exe" tree >&2 2>/dev/null || true
  for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2
  exit 1
}

winpath() { "$winerun" winepath -w "$1" 2>/dev/null | tr -d '\r'; }


# Left-clicks the tray icon until the command succeeds (a lost click is
# made again).
left_click_until() {
  for _ in 1 2 3 4 5; do
    probe mouse "$tray_x" "$tray_y" left
    soon "$@" && return 0
  done
  return 1
}

# Opens the tray menu with a right click on the icon; a click that got lost
# on a busy machine is made again.
open_tray_menu() {
  for _ in 1 2 3 4 5; do
    probe menu-shown && return 0
    probe mouse "$tray_x" "$tray_y" right
    soon probe menu-shown && return 0
  done
  return 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../support/until.sh"

# The programs in the folder of a portable install: config.json beside the
# program is the one it uses.
cp "$app_exe" "$work/app/quillbark.exe"
cp "$probe_exe" "$work/app/desktop-probe.exe"
# Below 32768, where outgoing connections take their ports from.
port=$((20000 + RANDOM % 12000))
config="$work/app/config.json"
app() { "$winerun" "$work/app/quillbark.exe" "$@"; }
probe() { "$winerun" "$work/app/desktop-probe.exe" "$@"; }

# Every program of the test in one virtual desktop, as on a Windows log-on.
for exe in quillbark.exe desktop-probe.exe; do
  "$winerun" reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\Explorer" /v Desktop /d "$desktop" /f >/dev/null
done
"$winerun" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v "$desktop" /d "${W}x${H}" /f >/dev/null
"$winerun" reg add "$edge_key" /ve /d "$(winpath "$edge_exe")" /f >/dev/null
export QB_FAKE_EDGE_LOG
QB_FAKE_EDGE_LOG="$(winpath "$work/edge.log")"
touch "$work/edge.log"

# The tray icon is the rightmost one in the taskbar.
tray_x=$((W - 11))
tray_y=$((H - 10))
# Pixels of a colour in the tray corner of the screen.
tray_pixels() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "24x20+$((W - 24))+$((H - 20))" +repage -fuzz 6% -fill black +opaque "$1" \
    -fill white -opaque "$1" -format '%[fx:round(mean*w*h)]' info:
}
tray_shows() { [[ "$(tray_pixels '#0F8A8A')" -gt 0 && "$(tray_pixels "${1:-#0F8A8A}")" -gt 0 ]]; }
starts() { grep -c '^started' "$work/edge.log" || true; }
closes() { grep -c '^window closed' "$work/edge.log" || true; }
starts_are() { [[ "$(starts)" == "$1" ]]; }
closes_are() { [[ "$(closes)" == "$1" ]]; }
tray_empty() { [[ "$(tray_pixels '#0F8A8A')" == 0 ]]; }
standin_shown() { probe window "Quillbark (test)"; }
dialog_shown() { probe window "Quillbark afsluiten?"; }
red='#D8333A'

# Quits the running program through its tray menu and the dialog's
# "Afsluiten"; pid is the program's process here.
quit_from_tray() {
  local pid="$1" shot="${2:-}"
  open_tray_menu || fail "no tray menu"
  probe last-menu-item  # "Quillbark afsluiten"
  until_ok dialog_shown || fail "no quit dialog"
  if [[ -n "$shot" ]]; then sleep 0.5; import -window root "$shot"; fi
  probe click "Quillbark afsluiten?" Afsluiten || fail "no Afsluiten button in the quit dialog"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then fail "the program did not end after Afsluiten"; fi
  wait "$pid" || fail "the program ended with status $? after Afsluiten"
}

end_programs

# 0. The help and the version, on standard output.
help="$(app --help)" || fail "--help ended with $?"
for word in --hidden --help --version; do grep -q -- "$word" <<<"$help" || fail "the help does not name $word"; done
version="$(app --version | tr -d '\r')" || fail "--version ended with $?"
[[ "$version" =~ ^quillbark\ [0-9] ]] || fail "--version printed '$version'"

# A configuration that does not read: one line on standard error, status 1.
echo '{kapot' > "$config"
status=0
timeout 30 "$winerun" "$work/app/quillbark.exe" > "$work/broken.log" 2>&1 || status=$?
[[ "$status" == 1 ]] || fail "a broken configuration ended with $status"
grep -q 'ongeldig' "$work/broken.log" || fail "no error line for a broken configuration"

# 1. Signed out: the tray icon in its error state and the browser started
#    with the app window's arguments.
echo "{\"ui_addr\":\"127.0.0.1:$port\"}" > "$config"
app > "$work/first.log" 2>&1 &
first=$!
until_ok grep -q "cookie flow" "$work/edge.log" || fail "the browser was not started"
grep -q "cookie flow ok" "$work/edge.log" || fail "$(grep 'cookie flow' "$work/edge.log")"
grep -Eq '^arg --app=http://127\.0\.0\.1:[0-9]+/\?launch=[0-9a-f]{64}$' "$work/edge.log" || fail "no --app argument"
for arg in '--user-data-dir=C:\users\'"$(id -un)"'\AppData\Local\Quillbark\window' --window-size=520,760 \
  --no-first-run --no-default-browser-check; do
  grep -qxF "arg $arg" "$work/edge.log" || fail "no argument $arg"
done
[[ "$(grep -c '^arg ' "$work/edge.log")" == 5 ]] || fail "other browser arguments than the app window's"
until_ok standin_shown || fail "the browser's window is not shown"
until_ok tray_shows "$red" || fail "no tray icon in the error state"
grep -q "Quillbark-venster: http://127.0.0.1:$port" "$work/first.log" || fail "the agent did not start its panel"
import -window root "$artefacts/start.png"

# 2. The tray menu on a right click.
open_tray_menu || fail "no tray menu on a right click"
sleep 0.5
import -window root "$artefacts/tray-menu.png"
probe key escape
until_ok not probe menu-shown || fail "the tray menu stays open after Escape"

# 3. A second launch ends with 0 and makes the first start the closed
#    browser again.
probe close "Quillbark (test)"
until_ok closes_are 1 || fail "the browser's window did not close"
timeout 30 "$winerun" "$work/app/quillbark.exe" > "$work/second.log" 2>&1 || fail "the second launch ended with $?"
until_ok starts_are 2 || fail "the second launch did not start the browser again"
kill -0 "$first" || fail "the first instance ended"
until_ok standin_shown || fail "the browser's window is not shown after the second launch"

# 4. A left click on the tray icon shows the window: a minimised one is
#    restored, and nothing new is started; once closed, it starts again.
probe minimise "Quillbark (test)"
until_ok probe minimised "Quillbark (test)" || fail "the browser's window was not minimised"
left_click_until not probe minimised "Quillbark (test)" || fail "a left click did not restore the window"
[[ "$(starts)" == 2 ]] || fail "a left click started a second browser beside the running one"
probe close "Quillbark (test)"
until_ok closes_are 2 || fail "the browser's window did not close"
left_click_until starts_are 3 || fail "a left click did not start the browser again"

# 5. Quitting through the tray: the dialog, then the program ends with 0
#    and its browser window with it.
quit_from_tray "$first" "$artefacts/quit-dialog.png"
until_ok closes_are 3 || fail "the browser's window stayed after quitting"
until_ok tray_empty || fail "the tray icon stayed after quitting"
grep -q "Quillbark Agent gestopt" "$work/first.log" || fail "quitting did not wait for the agent's stop"

# 6. Signed in and started hidden: the tray icon only, no browser.
echo "{\"ui_addr\":\"127.0.0.1:$port\",\"server_url\":\"http://127.0.0.1:9\",\"token\":\"t\"}" > "$config"
app --hidden > "$work/hidden.log" 2>&1 &
hidden=$!
until_ok tray_shows || fail "no tray icon in the hidden start"
sleep 3
[[ "$(starts)" == 3 ]] || fail "the hidden start started the browser"
left_click_until starts_are 4 || fail "a left click did not show the window of the hidden start"

# 7. "Printlog openen" with no application for CSV files: the dialog names
#    the file, and "Kopiëren" puts its path on the clipboard.
print_log='C:\ProgramData\Quillbark\logs\print-log.csv'
print_log_unix="$("$winerun" winepath -u "$print_log" 2>/dev/null | tr -d '\r')"
if [[ ! -e "$print_log_unix" ]]; then
  mkdir -p "$(dirname "$print_log_unix")"
  echo "tijd;job" > "$print_log_unix"
  made_print_log="$print_log_unix"
fi
probe command 5 || fail "no window to choose Printlog openen in"  # the tray's "Printlog openen"
until_ok probe window Printlog || fail "no dialog for the print log"
texts="$(probe texts Printlog | tr -d '\r')"
grep -qF "Er is geen programma ingesteld om het printlog te openen." <<<"$texts" || fail "the dialog says: $texts"
grep -qxF "$print_log" <<<"$texts" || fail "the dialog does not name the file: $texts"
probe click Printlog Kopiëren || fail "no button Kopiëren"
until_ok not probe window Printlog || fail "the dialog stays after Kopiëren"
[[ "$(probe clipboard | tr -d '\r')" == "$print_log" ]] || fail "the path is not on the clipboard"
quit_from_tray "$hidden"

# 8. Closed from outside, as the task manager's "end task" closes it, while
#    its quit dialog is open: the dialog goes, the agent stops, and the
#    program ends with 0.
app --hidden > "$work/ended.log" 2>&1 &
ended=$!
until_ok tray_shows || fail "no tray icon in the start to end"
probe command 9 || fail "no window to choose Quillbark afsluiten in"  # the tray's "Quillbark afsluiten"
until_ok dialog_shown || fail "no quit dialog"
probe end || fail "no window of the program to close"
status=0
wait "$ended" || status=$?
[[ "$status" == 0 ]] || fail "the program ended with $status after its window was closed"
grep -q "Quillbark Agent gestopt" "$work/ended.log" || fail "no stop line after the window was closed"
echo "desktop smoke test: passed"
