// The print log's incremental reading against a full read: after random
// appends (rows and raw bytes), truncations, rotations and replacements,
// what a long-lived PrintLog returns must equal what a new one reads from
// the files. The agent looks at the log every few seconds, so a file cut
// short or replaced is seen before it grows again.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/printlog/printlog.h"
#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

const fs::path& folder() {
  static const fs::path dir = qb::fuzz::NewFolder();
  return dir;
}

const char* const kServers[] = {"https://print.example.nl", "http://10.0.0.1:8080"};
const char* const kEmails[] = {"kassa@example.nl", "bar@example.nl"};
const Clock::time_point kBase = Clock::time_point(std::chrono::seconds(1'765'000'000));

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void appendRaw(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

struct Run {
  explicit Run(FuzzedDataProvider& in) : in(in) {}

  FuzzedDataProvider& in;
  const fs::path path = folder() / "print-log.csv";
  qb::PrintLog log{path.string()};
  Clock::time_point since = kBase;

  void check() {
    const std::string server = kServers[in.ConsumeIntegralInRange(0, 1)];
    const std::string email = kEmails[in.ConsumeIntegralInRange(0, 1)];
    const int max = in.ConsumeIntegralInRange(1, 8);
    qb::PrintLog fresh(path.string());
    if (log.Recent(server, email, max) != fresh.Recent(server, email, max)) differ("Recent");
    // The window only moves forward, as the agent's does.
    since += std::chrono::seconds(in.ConsumeIntegralInRange(0, 50));
    const std::int64_t id = in.ConsumeIntegralInRange<std::int64_t>(0, 9);
    const std::int64_t bytes = in.ConsumeIntegralInRange<std::int64_t>(0, 2);
    if (log.PrintedSince(server, email, id, bytes, since) != fresh.PrintedSince(server, email, id, bytes, since)) {
      differ("PrintedSince");
    }
  }

  // Ends the run with the files, for the one who reads the crash.
  [[noreturn]] void differ(const char* what) {
    const std::string file = readAll(path);
    const std::string rotated = readAll(log.RotatedPath());
    std::fprintf(stderr, "%s differs from a full read\n-- file:\n", what);
    std::fwrite(file.data(), 1, file.size(), stderr);
    std::fprintf(stderr, "-- rotated:\n");
    std::fwrite(rotated.data(), 1, rotated.size(), stderr);
    std::abort();
  }

  void appendRow() {
    qb::PrintLogEntry e;
    e.ID = in.ConsumeIntegralInRange<std::int64_t>(0, 9);
    e.Title = in.ConsumeRandomLengthString(24);
    e.Printer = in.ConsumeRandomLengthString(12);
    e.OK = in.ConsumeBool();
    e.Error = e.OK ? "" : in.ConsumeRandomLengthString(24);
    e.Bytes = in.ConsumeIntegralInRange<std::int64_t>(0, 2);
    e.Copies = 1;
    e.At = kBase + std::chrono::seconds(in.ConsumeIntegralInRange(0, 500));
    e.UserEmail = kEmails[in.ConsumeIntegralInRange(0, 1)];
    e.Server = kServers[in.ConsumeIntegralInRange(0, 1)];
    log.Append(e);
  }

  void step() {
    std::error_code ec;
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        appendRow();
        break;
      case 1:
        appendRaw(path, in.ConsumeRandomLengthString(200));
        break;
      case 2: {
        const auto size = fs::file_size(path, ec);
        if (ec) break;
        fs::resize_file(path, in.ConsumeIntegralInRange<std::uintmax_t>(0, size), ec);
        check();
        break;
      }
      case 3:
        // As the print log rotates: the next row starts the new file.
        fs::rename(path, log.RotatedPath(), ec);
        appendRow();
        check();
        break;
      case 4: {
        const fs::path tmp = folder() / "print-log.tmp";
        std::ofstream(tmp, std::ios::binary | std::ios::trunc) << in.ConsumeRandomLengthString(300);
        fs::rename(tmp, path, ec);
        check();
        break;
      }
      default:
        check();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  fs::remove(folder() / "print-log.csv", ec);
  fs::remove(folder() / "print-log.1.csv", ec);
  FuzzedDataProvider in(data, size);
  Run run(in);
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) run.step();
  run.check();
  return 0;
}
