// The print log's incremental reading against a full read: after random
// appends (rows and raw bytes), truncations, rotations and replacements,
// what a long-lived PrintLog returns must equal what a new one reads from
// the files. The agent looks at the log every few seconds, so a file cut
// short or replaced is seen before it grows again. The files are kept in
// memory (memory_files.h), so that an input costs what reading and writing
// the rows cost, not the system's calls.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/os.h"
#include "core/printlog/printlog.h"
#include "fuzz_input.h"
#include "memory_files.h"

namespace {

using Clock = std::chrono::system_clock;

const std::shared_ptr<qb::fuzz::MemoryFiles>& files() {
  static const auto memory = std::make_shared<qb::fuzz::MemoryFiles>();
  return memory;
}

const char* const kPath = "print-log.csv";
const char* const kServers[] = {"https://print.example.nl", "http://10.0.0.1:8080"};
const char* const kEmails[] = {"kassa@example.nl", "bar@example.nl"};
const Clock::time_point kBase = Clock::time_point(std::chrono::seconds(1'765'000'000));

struct Run {
  explicit Run(FuzzedDataProvider& in) : in(in) {}

  FuzzedDataProvider& in;
  qb::fuzz::MemoryFiles& disk = *files();
  qb::PrintLog log{kPath, files()};
  Clock::time_point since = kBase;

  void check() {
    const std::string server = kServers[in.ConsumeIntegralInRange(0, 1)];
    const std::string email = kEmails[in.ConsumeIntegralInRange(0, 1)];
    const int max = in.ConsumeIntegralInRange(1, 8);
    qb::PrintLog fresh(kPath, files());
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
    const std::string file = disk.Bytes(kPath);
    const std::string rotated = disk.Bytes(log.RotatedPath());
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
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        appendRow();
        break;
      case 1:
        disk.Append(kPath, in.ConsumeRandomLengthString(200));
        break;
      case 2: {
        if (!disk.Exists(kPath)) break;
        disk.Shorten(kPath, in.ConsumeIntegralInRange<std::uint64_t>(0, disk.Size(kPath)));
        check();
        break;
      }
      case 3:
        // As the print log rotates: the next row starts the new file.
        (void)disk.Rename(kPath, log.RotatedPath());
        appendRow();
        check();
        break;
      case 4:
        disk.Replace(kPath, in.ConsumeRandomLengthString(300));
        check();
        break;
      default:
        check();
    }
  }
};

}  // namespace

// The zone is named once, so that glibc's mktime does not look at
// /etc/localtime again for every hour of the log that a row names (without
// TZ it does): the zone stays the system's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!qb::os::GetEnv("TZ")) qb::os::SetEnv("TZ", std::string(":/etc/localtime"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  files()->Clear();
  FuzzedDataProvider in(data, size);
  Run run(in);
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) run.step();
  run.check();
  return 0;
}
