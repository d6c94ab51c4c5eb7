#!/usr/bin/env bash
# The Debian package: built by CPack, no errors from lintian, the listed
# contents, the Apache-2.0 licence in its copyright file, dependencies this
# system can meet, a systemd unit that systemd-analyze accepts, and the agent from the installed package running
# as the unit runs it (another user, the data folder from the environment)
# until it answers at its panel; then removed, and purged with its data
# folder, leaving nothing behind.
# The package is installed into a scratch root (dpkg --root), not into this
# system.
#   deb_test.sh <build folder>
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
  echo "deb package test: $*" >&2
  for f in "$work"/*.log; do [[ -f "$f" ]] && { echo "--- $f"; tail -20 "$f"; }; done >&2
  exit 1
}
for tool in cpack lintian dpkg-deb systemd-analyze setpriv; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see scripts/packages.sh)"
done

cd "$build"
rm -rf package
cpack -G DEB > "$work/cpack.log" 2>&1 || fail "cpack failed"
deb="$build/package/quillbark_0.2.1_amd64.deb"
[[ -f "$deb" ]] || fail "no package at $deb"

# lintian as root complains about that and nothing else: --fail-on error.
lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || fail "lintian reports errors"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort > "$work/contents"
cat > "$work/expected" <<'LIST'
-rw-r--r-- root/root ./usr/lib/systemd/system/quillbark-agent.service
-rw-r--r-- root/root ./usr/share/applications/quillbark.desktop
-rw-r--r-- root/root ./usr/share/doc/quillbark/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quillbark/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/64x64/apps/quillbark.png
-rw-r--r-- root/root ./usr/share/lintian/overrides/quillbark
-rwxr-xr-x root/root ./usr/bin/quillbark
-rwxr-xr-x root/root ./usr/bin/quillbark-agent
-rwxr-xr-x root/root ./usr/libexec/quillbark/quillbark-cups
LIST
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/contents" > "$work/contents.log" || fail "other contents than listed"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libcups2 libssl3 libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1; do
  [[ "$depends" == *"$lib "* || "$depends" == *"$lib," || "$depends" == *"$lib" ]] || fail "no dependency on $lib"
done
echo "installed size: $(dpkg-deb -f "$deb" Installed-Size) KiB, package $(stat -c %s "$deb") bytes"

# Every dependency is installed here, as on a machine that runs it.
for pkg in $(echo "$depends" | tr ',' '\n' | sed 's/(.*//; s/ //g'); do
  dpkg-query -W -f '${Status}\n' "$pkg" 2>/dev/null | grep -q 'install ok installed' || fail "dependency $pkg is not installed"
done

# Install into a scratch root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The maintainer scripts run outside the root, with DPKG_ROOT naming it.
dpkg_root() {
  dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log="$work/dpkg.log" "$@"
}
dpkg_root -i "$deb" > "$work/install.log" 2>&1 || fail "dpkg -i failed"
"$root/usr/bin/quillbark-agent" --version | grep -qx 'quillbark-agent 0.2.1' || fail "the installed agent does not answer --version"

# Quillbark's own files are under the Apache License 2.0, whose text Debian
# keeps in common-licenses; the changelog names the version built.
copyright="$root/usr/share/doc/quillbark/copyright"
awk '/^Files: \*$/ { files = 1; next } files && /^License:/ { print; exit }' "$copyright" | grep -qx 'License: Apache-2.0' ||
  fail "the copyright file does not name Apache-2.0 for Quillbark's files"
grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" || fail "the copyright file does not point to the licence text"
[[ -f /usr/share/common-licenses/Apache-2.0 ]] || fail "no /usr/share/common-licenses/Apache-2.0 on this system"
zcat "$root/usr/share/doc/quillbark/changelog.gz" | head -1 | grep -q '^quillbark (0.2.1) ' ||
  fail "the changelog's first entry is not of version 0.2.1"

# The unit, with its program where the scratch root has it.
unit="$root/usr/lib/systemd/system/quillbark-agent.service"
sed "s|/usr/bin/quillbark-agent|$root/usr/bin/quillbark-agent|" "$unit" > "$work/quillbark-agent.service"
systemd-analyze verify "$work/quillbark-agent.service" > "$work/verify.log" 2>&1 || fail "systemd-analyze verify rejects the unit"
grep -qx 'ExecStart=/usr/bin/quillbark-agent' "$unit" || fail "the unit does not start /usr/bin/quillbark-agent"

# The agent as the unit starts it: the unit's environment, a user of its
# own and the state folder owned by that user.
env_line="$(sed -n 's/^Environment=//p' "$unit")"
state="$work/var-lib-quillbark"
mkdir -p "$state/Quillbark"
# Below 32768, where outgoing connections take their ports from.
port=$((20000 + RANDOM % 12000))
echo "{\"ui_addr\":\"127.0.0.1:$port\"}" > "$state/Quillbark/config.json"
if [[ "$(id -u)" == 0 ]]; then
  # A uid of systemd's range for DynamicUser, as the unit gets one.
  chown -R 61184:61184 "$state"
  chmod 755 "$work"
  as_service=(setpriv --reuid=61184 --regid=61184 --clear-groups)
else
  as_service=()  # not root: the user running the test stands in
fi
# systemd names the unit's StateDirectory in STATE_DIRECTORY.
# shellcheck disable=SC2086  # the unit's variables, one word each
"${as_service[@]}" env -i ${env_line//\/var\/lib\/quillbark/$state} STATE_DIRECTORY="$state" \
  "$root/usr/bin/quillbark-agent" \
  > "$work/agent.log" 2>&1 &
agent=$!
answered=""
for _ in $(seq 1 100); do
  if "$root/usr/bin/quillbark-agent" status --config "$state/Quillbark/config.json" > "$work/status.log" 2>&1; then
    answered=1
    break
  fi
  sleep 0.2
done
[[ -n "$answered" ]] || fail "the installed agent did not answer at its panel"
grep -q "Quillbark Agent 0.2.1 gestart (config $state/Quillbark/config.json)" "$work/agent.log" ||
  fail "the agent did not take its configuration from the data folder"
ls "$state/Quillbark/logs/"*.log > /dev/null 2>&1 || fail "no log in the data folder"
kill -TERM "$agent"
wait "$agent" || fail "the agent ended with $? on SIGTERM"

dpkg_root -r quillbark > "$work/remove.log" 2>&1 || fail "dpkg -r failed"
mkdir -p "$root/var/lib/private/quillbark/Quillbark"
touch "$root/var/lib/private/quillbark/Quillbark/config.json"
[[ -f "$root/var/lib/private/quillbark/Quillbark/config.json" ]] || fail "removing took the data folder"
dpkg_root --purge quillbark > "$work/purge.log" 2>&1 || fail "dpkg --purge failed"
left="$(find "$root" -path "$root/var/lib/dpkg" -prune -o -type f -print -quit)"
[[ -z "$left" ]] || fail "files left after purging: $left"
echo "deb package test: passed"
