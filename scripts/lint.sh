#!/usr/bin/env bash
# clang-tidy 19 (checks in .clang-tidy, every finding an error) over the
# project's sources in src/ that the Linux build compiles, with that build's
# compile database: configure it first (cmake --preset linux). A folder other
# than build/linux may be named in QB_LINT_BUILD; files in parallel, as many
# as there are processors (QB_LINT_JOBS to change that).
#
# Only files the database holds are linted. The Windows files (*_win.cpp)
# are not in the Linux build: MinGW-w64 g++ compiles them in the windows
# preset, with the project's warnings as errors, and nothing lints them.
# Tests, benchmarks and fuzz targets are not linted either; a test file can
# be named by hand:
#   scripts/lint.sh                       every source in src/
#   scripts/lint.sh src/core/panel/*.cpp  the files named
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Files named from another folder, as paths from the top of the tree.
named=()
for f in "$@"; do named+=("$(realpath -m --relative-to="$root" "$f")"); done
cd "$root"
build="${QB_LINT_BUILD:-build/linux}"
jobs="${QB_LINT_JOBS:-$(nproc)}"
tidy=clang-tidy-19
if ! command -v "$tidy" >/dev/null; then
  echo "$tidy is missing: install clang-tidy-19 (scripts/packages.sh lists it)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing: run cmake --preset linux first" >&2
  exit 1
fi

# The files the database compiles, as paths relative to this folder.
mapfile -t compiled < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  sed "s|^$root/||" | sort -u)
if [ ${#named[@]} -gt 0 ]; then
  wanted=("${named[@]}")
else
  mapfile -t wanted < <(git ls-files 'src/*.cpp')
fi
files=()
for f in "${wanted[@]}"; do
  if printf '%s\n' "${compiled[@]}" | grep -qxF "$f"; then
    files+=("$f")
  elif [ ${#named[@]} -gt 0 ]; then
    echo "$f is not in $build/compile_commands.json" >&2
    exit 1
  fi
done
[ ${#files[@]} -gt 0 ] || { echo "nothing to lint" >&2; exit 1; }

echo "== clang-tidy: ${#files[@]} file(s), $jobs at a time"
# Any finding (or a file that does not parse) makes clang-tidy, xargs and so
# this script fail. Each file's findings come out together, once it is done;
# clang's count of what it left unsaid in others' headers is dropped.
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" "$tidy" -p "$build" --quiet 2>&1 |
  { grep -vE '^[0-9]+ warnings? generated\.$' || true; }
