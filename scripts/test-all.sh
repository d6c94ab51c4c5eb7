#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every
# test of both platforms: Linux natively (optimised, and with Address- and
# UndefinedBehaviorSanitizer) and Windows cross-compiled, under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qb_install "${QB_BUILD_PACKAGES[@]}" "${QB_TEST_PACKAGES[@]}"

echo "== clang-format"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

for preset in ${QB_PRESETS:-linux linux-asan windows}; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
