#!/usr/bin/env bash
# The Windows installer under Wine: a silent install with the service puts
# the programs, Quillbark's licence and notice, the licence texts of what
# is built in, the Start-menu shortcut and uninstall entry in
# place; the installed agent answers --version; the service runs, answers at
# its panel address, runs again after an update, stops with its log line, and
# fails to start with its reason in the log when the configuration is broken,
# and on a data folder that every user may change; the silent uninstall leaves
# only the data folder, and with /REMOVEDATA not even that.
#   installer_test.sh <wine-run.sh> <setup.exe>
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
winerun="$1"
setup="$2"
work="$(mktemp -d)"

w() { "$winerun" "$@"; }
unix() { w winepath -u "$1" 2>/dev/null | tr -d '\r'; }
data="$(unix 'C:\ProgramData')/Quillbark"
fail() {
  echo "installer test: $*" >&2
  for f in "$work"/*.log "$data/logs/quillbark-agent.log"; do [[ -f "$f" ]] && { echo "--- $f"; tail -20 "$f"; }; done >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../support/until.sh"
gone() { [[ ! -e "$1" ]]; }
reg_has() { w reg query "$@" >/dev/null 2>&1; }

[[ -f "$setup" ]] || fail "no installer at $setup (is nsis installed? see scripts/packages.sh)"
dir="$(unix 'C:\Program Files\Quillbark')"
shortcut="$(unix 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')/Quillbark.lnk"
uninst='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillbark'
service='HKLM\System\CurrentControlSet\Services\QuillbarkAgent'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
cleanup() {
  if [[ -f "$dir/quillbark-agent.exe" ]]; then w "$dir/quillbark-agent.exe" service uninstall >/dev/null 2>&1 || true; fi
  if [[ -f "$dir/uninstall.exe" ]]; then uninstall /S >/dev/null 2>&1 || true; fi
  rm -rf "$work" "$data" "$dir" "$dir".oud-* "$data".oud-*
}
# A service left installed would change how the later tests' desktop starts.
trap cleanup EXIT
# The uninstaller: it copies itself away and returns at once, so wait until
# its work is done (the start at log-on goes last). Running it in place
# ("_?=") does not work here: Wine quotes the argument, blank and all.
uninstall() {
  w "$dir/uninstall.exe" "$@" || return
  until_ok gone "$dir" && until_ok gone "$shortcut" && until_ok not reg_has "$uninst" &&
    until_ok not reg_has "$run_key" /v quillbark
}

# What a shop already has: a configuration (with the panel on a free port)
# and the desktop program switched on at log-on.
rm -rf "$data"
mkdir -p "$data"
# Below 32768, where outgoing connections take their ports from.
port=$((20000 + RANDOM % 12000))
echo "{\"ui_addr\":\"127.0.0.1:$port\"}" > "$data/config.json"
w reg add "$run_key" /v quillbark /d '"C:\Program Files\Quillbark\quillbark.exe" --hidden' /f >/dev/null
# An install folder that someone made first (under Wine every folder reads
# as made by the user), with a DLL that the programs would load.
rm -rf "$dir" "$dir".oud-*
mkdir -p "$dir"
echo x > "$dir/version.dll"

# 1. Silent install with the service.
w "$setup" /S /SERVICE > "$work/install.log" 2>&1 || fail "the silent install ended with $?"
for f in quillbark.exe quillbark-agent.exe uninstall.exe LICENSE.txt NOTICE.txt licenses/boost.txt \
  licenses/nlohmann-json.txt licenses/gcc-runtime.txt licenses/mingw-w64.txt; do
  [[ -f "$dir/$f" ]] || fail "no $f in Program Files\\Quillbark"
done
# Quillbark's own licence beside the programs, as the source has it.
cmp -s <(tr -d '\r' < "$dir/LICENSE.txt") "$repo/LICENSE" || fail "LICENSE.txt is not the Apache License 2.0 of the source"
grep -q "Apache License, Version 2.0" "$dir/NOTICE.txt" || fail "NOTICE.txt does not name the licence"
# The install folder was made anew: nothing planted came along, and what was
# there stays beside it. The data folder was made anew too, its
# configuration carried over, and nothing of it is left beside it.
[[ ! -e "$dir/version.dll" ]] || fail "a file planted in the install folder was kept"
compgen -G "$dir.oud-*/version.dll" >/dev/null || fail "the planted install folder was not moved aside"
grep -q "ui_addr" "$data/config.json" || fail "the configuration did not come along into the new data folder"
if compgen -G "$data.*" >/dev/null; then fail "left beside the data folder: $(echo "$data".*)"; fi
[[ -f "$shortcut" ]] || fail "no Start-menu shortcut"
w reg query "$uninst" > "$work/uninstall-entry.log" 2>&1 || fail "no uninstall entry"
for value in 'DisplayName    REG_SZ    Quillbark' 'DisplayVersion    REG_SZ    0.2.1' 'Publisher    REG_SZ    Quillbark' \
  'DisplayIcon    REG_SZ    C:\Program Files\Quillbark\quillbark.exe,0' 'QuietUninstallString    REG_SZ    "C:\Program Files\Quillbark\uninstall.exe" /S'; do
  tr -d '\r' < "$work/uninstall-entry.log" | grep -qF "$value" || fail "the uninstall entry lacks: $value"
done
[[ "$(w "$dir/quillbark-agent.exe" --version | tr -d '\r')" == "quillbark-agent 0.2.1" ]] ||
  fail "the installed agent does not answer --version"
size_kb="$(du -sk "$dir" | cut -f1)"
echo "installed size: $size_kb KiB in Program Files\\Quillbark; installer $(stat -c %s "$setup") bytes"

# 2. The service runs and answers at its panel address.
reg_has "$service" || fail "the service is not registered"
until_ok w "$dir/quillbark-agent.exe" status || fail "the service does not answer at 127.0.0.1:$port"
# An update over it keeps the service, running.
w "$setup" /S > "$work/update.log" 2>&1 || fail "the update ended with $?"
until_ok w "$dir/quillbark-agent.exe" status || fail "the service does not run after an update"
w "$dir/quillbark-agent.exe" service stop > "$work/stop.log" 2>&1 || fail "the service did not stop"
grep -q "Quillbark Agent gestopt" "$data/logs/quillbark-agent.log" || fail "no stop line in the service's log"
# A configuration that does not read: the start fails, and the log says why.
cp "$data/config.json" "$work/config.json"
echo '{kapot' > "$data/config.json"
if w "$dir/quillbark-agent.exe" service start > "$work/broken.log" 2>&1; then fail "a broken configuration started"; fi
grep -q "Quillbark Agent niet gestart: config .* is ongeldig" "$data/logs/quillbark-agent.log" ||
  fail "no reason in the log for the failed start"
cp "$work/config.json" "$data/config.json"
# A data folder that every user may change is refused, with the reason in
# Windows' event log. (Wine reads a folder's rights off its Unix mode.)
chmod 0777 "$data"
if w "$dir/quillbark-agent.exe" service start > "$work/refused.log" 2>&1; then
  fail "the service started on a folder that every user may change"
fi
chmod 0755 "$data"
until_ok w "$dir/quillbark-agent.exe" service start > "$work/restart.log" 2>&1 || fail "the service does not start again"
w "$dir/quillbark-agent.exe" service stop > "$work/stop2.log" 2>&1 || fail "the service did not stop"

# 3. The silent uninstall: only the data folder stays.
uninstall /S > "$work/uninstall.log" 2>&1 || fail "the silent uninstall failed"
gone "$shortcut" || fail "the shortcut is still there"
if reg_has "$uninst"; then fail "the uninstall entry is still there"; fi
if reg_has "$service"; then fail "the service is still registered"; fi
if reg_has "$run_key" /v quillbark; then fail "the start at log-on is still there"; fi
[[ -f "$data/config.json" ]] || fail "the uninstall removed the configuration"

# 4. Without the service, and an uninstall that removes the data too.
w "$setup" /S > "$work/install2.log" 2>&1 || fail "the second silent install ended with $?"
if reg_has "$service"; then fail "the service was installed without /SERVICE"; fi
uninstall /S /REMOVEDATA > "$work/uninstall2.log" 2>&1 || fail "the second uninstall failed"
until_ok gone "$data" || fail "/REMOVEDATA left the data folder"
echo "installer test: passed"
