// What a status snapshot costs with a full print log: reading the newest
// rows back, whole and as a running agent does (only what was appended
// since), the read-and-scan floor, and the whole snapshot.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/os.h"
#include "core/agent/agent.h"
#include "generated_log.h"

namespace qb::bench {
namespace {

constexpr std::size_t kLogSize = 20 * 1024 * 1024;

// One generated log file for the whole run.
struct LogFile {
  LogFile() {
    dir = std::filesystem::temp_directory_path() / ("qb-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "print-log.csv").string();
    std::ofstream(path, std::ios::binary) << GeneratedLog(kLogSize, &rows);
  }
  ~LogFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::string path;
  long rows = 0;
};

LogFile& Log() {
  static LogFile log;
  return log;
}

// Reading the file and finding its line ends: what no parse can beat.
void BM_ReadAndScanFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto f = os::OpenRead(os::Path(Log().path));
    auto data = (*f)->ReadFrom(0);
    std::size_t lines = 0;
    for (const char* p = data->data();
         (p = static_cast<const char*>(
              std::memchr(p, '\n', static_cast<std::size_t>(data->data() + data->size() - p)))) != nullptr;
         ++p) {
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.counters["rows"] = static_cast<double>(Log().rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLogSize));
}
BENCHMARK(BM_ReadAndScanFloor)->Unit(benchmark::kMillisecond);

// A fresh print log reads the whole file: the first snapshot, and the one
// after a rotation.
void BM_RecentFullRead(benchmark::State& state) {
  for (auto _ : state) {
    PrintLog log(Log().path);
    auto rows = log.Recent(kServer, kEmail, 50);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLogSize));
}
BENCHMARK(BM_RecentFullRead)->Unit(benchmark::kMillisecond);

// A running agent's print log: nothing appended since the last snapshot.
void BM_RecentUnchanged(benchmark::State& state) {
  PrintLog log(Log().path);
  (void)log.Recent(kServer, kEmail, 50);
  for (auto _ : state) {
    auto rows = log.Recent(kServer, kEmail, 50);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RecentUnchanged)->Unit(benchmark::kMicrosecond);

// One job printed between two snapshots (the append is not timed).
void BM_RecentAfterOneAppend(benchmark::State& state) {
  const std::string path = (Log().dir / "growing.csv").string();
  std::filesystem::copy_file(Log().path, path, std::filesystem::copy_options::overwrite_existing);
  PrintLog log(path);
  (void)log.Recent(kServer, kEmail, 50);
  long i = Log().rows;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(path, std::ios::binary | std::ios::app) << GeneratedRow(i++);
    state.ResumeTiming();
    auto rows = log.Recent(kServer, kEmail, 50);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RecentAfterOneAppend)->Unit(benchmark::kMicrosecond);

// The whole snapshot of a signed-in agent with the full print log.
void BM_StatusSnapshot(benchmark::State& state) {
  auto store = NewConfigStore((Log().dir / "config.json").string()).value();
  (void)store->Update([](Config& c) {
    c.ServerURL = kServer;
    c.Token = "t";
    c.UserEmail = kEmail;
  });
  Agent agent(store, "", std::make_shared<PrintLog>(Log().path));
  (void)agent.Status();
  for (auto _ : state) {
    qb::Status s = agent.Status();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StatusSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qb::bench
