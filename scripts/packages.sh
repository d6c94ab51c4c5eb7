#!/usr/bin/env bash
# The Debian 12 packages that building, running and testing Quillbark need.
# Sourced by the other scripts; installs what is missing.

# Building and running the programs (the run preset).
QB_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config git ca-certificates ccache
  nlohmann-json3-dev libboost1.81-dev
  libssl-dev libcurl4-openssl-dev dpkg-dev libcups2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
)
# The test frameworks, the benchmarks' library and the tools of the tests.
QB_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy-19
  cups cups-client cups-bsd openssl
  g++-mingw-w64-x86-64-posix wine wine64
  chromium fonts-liberation fonts-dejavu-core
  xvfb xauth dbus x11-utils imagemagick at-spi2-core libglib2.0-bin
  lintian systemd util-linux nsis wixl msitools curl jq libxml2-utils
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

# Debian's source of curl, which the Linux build compiles with HTTP and HTTPS
# only (cmake/BundledCurl.cmake), in build/third_party/curl. apt fetches it
# with a list of its own: Debian's signed source indexes of bookworm and its
# security updates, so the newest patched source comes, and the system's apt
# configuration is left alone. A source that is there is replaced when Debian
# has a newer one; without a network it stays.
qb_curl_source() {
  local dest="build/third_party/curl"
  local apt="$PWD/build/third_party/apt"
  rm -rf "$apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/source"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat > "$apt/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/none"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
  local have=""
  [ -f "$dest/debian/changelog" ] && have="$(dpkg-parsechangelog -l "$dest/debian/changelog" -S Version)"
  if ! apt-get -qq "${opts[@]}" update 2> "$apt/update.log"; then
    rm -rf "$apt"
    [ -n "$have" ] && return 0
    echo "Debian's curl source could not be fetched; the build takes the system's libcurl."
    return 0
  fi
  local newest
  newest="$(apt-get -qq "${opts[@]}" source --print-uris curl 2>/dev/null | sed -n "s/.*curl_\([^']*\)\.dsc'.*/\1/p")"
  newest="${newest//%2b/+}"
  newest="${newest//%3a/:}"
  if [ -n "$have" ] && [ "$newest" = "${have#*:}" ]; then
    rm -rf "$apt"
    return 0
  fi
  echo "Fetching Debian's curl source ${newest:-} into $dest"
  (cd "$apt/source" && apt-get -qq "${opts[@]}" source --download-only curl > /dev/null)
  # apt checked each file against Debian's signed index; dpkg-source checks
  # them against the .dsc and warns that it has no key for the uploader's
  # signature, which is not needed here.
  rm -rf "$dest"
  dpkg-source -x "$apt"/source/curl_*.dsc "$dest" > "$apt/extract.log" 2>&1 || {
    cat "$apt/extract.log"
    return 1
  }
  # dpkg-source leaves a copy of the upstream archive beside the tree.
  rm -f build/third_party/curl_*.orig.tar.*
  rm -rf "$apt"
}
