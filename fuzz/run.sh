#!/usr/bin/env bash
# Runs one fuzz target from its committed corpus for a number of seconds:
#   run.sh TARGET CORPUS [SECONDS]
# New inputs go to a scratch folder (the corpus stays as committed); a crash
# leaves its input in $QB_FUZZ_ARTIFACTS (default /tmp/quillbark-fuzz).
set -euo pipefail
target="$1"
corpus="$2"
seconds="${3:-30}"
name="$(basename "$target")"
artifacts="${QB_FUZZ_ARTIFACTS:-/tmp/quillbark-fuzz}/$name"
mkdir -p "$artifacts"
# Readable stacks where LLVM's symbolizer is installed.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" && -x /usr/lib/llvm-19/bin/llvm-symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" "$corpus"
