#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (linux preset) and runs
# them: the print log and status snapshot on a generated 20 MiB print log,
# the agent's overhead per job, the agent's memory while it long-polls, the
# panel under 200 clients and 1,000 idle connections, a soak of 10,000 jobs
# with faults on both sides, and printers' lanes beside a printer that never
# reads; and the agent beside the smallest Go long-poller in one run, when
# Go is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qb_install "${QB_BUILD_PACKAGES[@]}" googletest libgtest-dev libgmock-dev libbenchmark-dev
qb_curl_source
cmake --preset linux >/dev/null
cmake --build --preset linux --target quillbark-bench quillbark-memory quillbark-panel-load quillbark-panel-stress \
  quillbark-soak quillbark-lanes quillbark-side-by-side
build/linux/bench/quillbark-bench "$@"
build/linux/bench/quillbark-memory
build/linux/bench/quillbark-panel-load
build/linux/bench/quillbark-panel-stress
build/linux/bench/quillbark-soak
build/linux/bench/quillbark-lanes
if command -v go >/dev/null; then
  (cd bench/gopoller && go build -o ../../build/linux/bench/gopoller gopoller.go)
  build/linux/bench/quillbark-side-by-side build/linux/bench/gopoller
else
  echo "The Go poller is not built: Go is not installed (Debian: apt-get install golang-go); the agent alone:"
  build/linux/bench/quillbark-side-by-side
fi
