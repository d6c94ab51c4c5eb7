#!/usr/bin/env bash
# The service's own update under Wine: an installed 0.2.1 (the MSI of the
# tests' release, whose agent trusts the tests' key) finds the signed feed
# of 0.2.2 at its start, downloads that MSI, installs it silently and runs
# as 0.2.2 afterwards, with its configuration and print log as they were.
# The feed comes over plain HTTP: the signature alone carries the trust.
# What Wine does not show: the service as the system, and the rights of the
# folder that the download goes to (Wine reads them off Unix modes).
#   update_test.sh <wine-run.sh> <msi 0.2.1> <msi 0.2.2> <sign-release.sh> <test key>
set -euo pipefail
winerun="$1"
old_msi="$2"
new_msi="$3"
sign="$4"
key="$5"
work="$(mktemp -d)"

w() { "$winerun" "$@"; }
unix() { w winepath -u "$1" 2>/dev/null | tr -d '\r'; }
win() { printf 'Z:%s' "${1//\//\\}"; }
data="$(unix 'C:\ProgramData')/Quillbark"
dir="$(unix 'C:\Program Files\Quillbark')"
fail() {
  echo "update test: $*" >&2
  for f in "$work"/*.log "$work"/*.out "$data/logs/quillbark-agent.log" "$data"/updates/*.log; do
    [[ -f "$f" ]] && { echo "--- $f"; tail -25 "$f"; }
  done >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../support/until.sh"

[[ -f "$old_msi" && -f "$new_msi" ]] || fail "no test MSIs at $old_msi and $new_msi (are wixl and msitools installed?)"
command -v node >/dev/null || fail "node is missing: it serves the feed"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  if [[ -f "$dir/quillbark-agent.exe" ]]; then w "$dir/quillbark-agent.exe" service uninstall >/dev/null 2>&1 || true; fi
  for m in "$new_msi" "$old_msi"; do w msiexec /x "$(win "$m")" /qn >/dev/null 2>&1 || true; done
  rm -rf "$work" "$data" "$dir" "$data".oud-* "$dir".oud-*
}
trap cleanup EXIT

# The feed of 0.2.2 and its download, on a port of their own.
mkdir -p "$work/feed"
cp "$new_msi" "$work/feed/quillbark-0.2.2-test-x64.msi"
feed_port=$((20000 + RANDOM % 12000))
(cd "$work/feed" && bash "$sign" --key "$key" --version 0.2.2 --notes "Test" \
  --url "http://127.0.0.1:$feed_port/quillbark-0.2.2-test-x64.msi" quillbark-0.2.2-test-x64.msi > "$work/sign.out") ||
  fail "the feed was not signed"
node -e '
  const http = require("node:http"), fs = require("node:fs"), path = require("node:path");
  const [dir, port] = process.argv.slice(1);
  http.createServer((req, res) => {
    const file = path.join(dir, path.basename(req.url));
    fs.readFile(file, (err, body) => { res.writeHead(err ? 404 : 200); res.end(err ? "" : body); });
  }).listen(Number(port), "127.0.0.1");
' "$work/feed" "$feed_port" &
server_pid=$!

# A shop's data: its configuration (panel on a port of its own) and print log.
rm -rf "$data" "$dir"
mkdir -p "$data/logs"
port=$((20000 + RANDOM % 12000))
printf '{"install_id":"0123456789abcdef0123456789abcdef","ui_addr":"127.0.0.1:%s","update_feed":"http://127.0.0.1:%s/feed.json"}' \
  "$port" "$feed_port" > "$data/config.json"
printf 'job;title\n1;Bon van gisteren\n' > "$data/logs/print-log.csv"
config_before="$(cat "$data/config.json")"
log_before="$(cat "$data/logs/print-log.csv")"

w msiexec /i "$(win "$old_msi")" /qn SERVICE=1 /l*v "$(win "$work/install.log")" > "$work/install.out" 2>&1 ||
  fail "the install of 0.2.1 ended with $?"
# The service updates itself: the program is 0.2.2 and the service runs it.
is_new() { [[ "$(w "$dir/quillbark-agent.exe" --version 2>/dev/null | tr -d '\r')" == "quillbark-agent 0.2.2" ]]; }
runs_new() { w "$dir/quillbark-agent.exe" status 2>/dev/null | tr -d '\r' | grep -qx "Quillbark Agent 0.2.2"; }
# Up to a deadline: each try starts a Wine program.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 1
  done
}
within 180 is_new || fail "the service did not install 0.2.2"
within 60 runs_new || fail "the service does not run as 0.2.2"
grep -q "nieuwe versie 0.2.2 beschikbaar" "$data/logs/quillbark-agent.log" || fail "no line of the newer version"
grep -q "update naar 0.2.2 wordt geïnstalleerd" "$data/logs/quillbark-agent.log" || fail "no line of the install"
# The new version finds the feed of itself: no news, and no second install.
within 30 grep -q "geen update: versie 0.2.2 draait al" "$data/logs/quillbark-agent.log" ||
  fail "the new version did not check the feed at its start"
[[ "$(cat "$data/config.json")" == "$config_before" ]] || fail "the configuration changed: $(cat "$data/config.json")"
[[ "$(cat "$data/logs/print-log.csv")" == "$log_before" ]] || fail "the print log changed"
echo "update test: passed"
