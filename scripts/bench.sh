#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (linux preset) and runs
# them: the print log and status snapshot on a generated 20 MiB print log,
# the agent's overhead per job, and the agent's memory while it long-polls.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qb_install "${QB_BUILD_PACKAGES[@]}" googletest libgtest-dev libgmock-dev
cmake --preset linux >/dev/null
cmake --build --preset linux --target quillbark-bench quillbark-memory quillbark-panel-load
build/linux/bench/quillbark-bench "$@"
build/linux/bench/quillbark-memory
build/linux/bench/quillbark-panel-load
