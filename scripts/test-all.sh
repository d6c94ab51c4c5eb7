#!/usr/bin/env bash
# Installs what is missing, checks the formatting, lints the sources with
# clang-tidy (scripts/lint.sh), then builds and runs every test of both
# platforms: Linux natively (optimised, and with Address- and
# UndefinedBehaviorSanitizer), the base, HTTP transport, agent, panel,
# runtime and desktop-core tests with ThreadSanitizer, each fuzz target for
# 30 s, and Windows cross-compiled, under Wine; the panel page in headless
# Chromium runs with the Linux tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qb_install "${QB_BUILD_PACKAGES[@]}" "${QB_TEST_PACKAGES[@]}"
qb_curl_source
qb_node
# The browser tests' packages, exactly as the lock file has them.
npm ci --prefix tests/browser --no-audit --no-fund

echo "== clang-format"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

# clang-tidy reads the compile database that configuring the linux preset
# writes. No source in src/ includes a file that the build makes (the
# embedded page and icons are sources of their own, not linted), so
# configuring is enough.
cmake --preset linux
bash scripts/lint.sh
# The Windows build's demo road runs its agent against the Linux demo server.
cmake --build --preset linux --target quillbark-demo-server

for preset in ${QB_PRESETS:-linux linux-asan linux-tsan fuzz windows}; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
