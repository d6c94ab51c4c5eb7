#!/usr/bin/env bash
# The Debian 12 packages that building, running and testing Quillbark need.
# Sourced by the other scripts; installs what is missing.

QB_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config git ca-certificates ccache
  nlohmann-json3-dev libboost1.81-dev
  libcurl4-openssl-dev libcups2-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
)
QB_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev clang-format
  cups cups-client cups-bsd openssl
  g++-mingw-w64-x86-64-posix wine wine64
  chromium fonts-liberation fonts-dejavu-core
  xvfb xauth dbus x11-utils imagemagick
  lintian systemd util-linux nsis
  clang-19 libclang-rt-19-dev llvm-19
)

# Node and npm for the browser tests: the machine's own when it has them
# (Debian's npm package conflicts with a Node installed from elsewhere),
# else Debian's.
qb_node() {
  if command -v node >/dev/null && command -v npm >/dev/null; then return 0; fi
  qb_install nodejs npm
}

qb_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
