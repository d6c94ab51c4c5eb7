#!/usr/bin/env bash
# The run preset, which scripts/run-agent.sh builds: it configures from the
# sources without the tests, benchmarks and fuzz folders, looks for neither
# GoogleTest nor Google Benchmark, and its build has the programs and no
# test.
#   run_preset_test.sh <source folder>
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "run preset test: $*" >&2
  [[ -f "$work/configure.log" ]] && tail -30 "$work/configure.log" >&2
  exit 1
}

# A copy of the sources without those folders and without any build.
mkdir "$work/src"
tar -C "$source_dir" --exclude=./build --exclude=./tests --exclude=./bench --exclude=./fuzz --exclude=./.git -cf - . |
  tar -C "$work/src" -xf -
[[ -f "$work/src/CMakePresets.json" && ! -e "$work/src/tests" ]] || fail "the copy of the sources is not as meant"

(cd "$work/src" && cmake --preset run) > "$work/configure.log" 2>&1 || fail "cmake --preset run failed"
cache="$work/src/build/run/CMakeCache.txt"
if grep -Eiq '^(GTest|GTEST|GMOCK|benchmark)[A-Za-z_]*:' "$cache"; then
  fail "the run preset looked for a test framework: $(grep -Ei '^(GTest|GTEST|GMOCK|benchmark)[A-Za-z_]*:' "$cache" | head -3)"
fi
targets="$(ninja -C "$work/src/build/run" -t targets all)"
for program in quillbark-agent quillbark quillbark-cups quillbark-demo-server; do
  grep -q "^src/.*/$program: " <<< "$targets" || fail "no target for $program"
done
if grep -Eq '_test: |quillbark-bench' <<< "$targets"; then fail "the run preset builds a test or benchmark"; fi
echo "run preset test: passed"
