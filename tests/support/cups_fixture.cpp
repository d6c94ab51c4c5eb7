/*
 * Checks printing through a private CUPS daemon at both ends: the bytes that reach the printer and
 * the job that the daemon logs. The page log is the record of finished jobs: Open requires that it
 * can be read, Finished parses it afresh on each call, and WaitFinished repeats that until enough
 * jobs are there. ExpectJob joins these steps: it starts a listener, points the queue at it,
 * prints, and compares what arrived and the log's last job for the queue.
 */
#include "support/cups_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/os.h"
#include "support/eventually.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"

namespace qb::test {

Result<CupsFixture> CupsFixture::Open() {
  std::optional<std::string> dir = os::GetEnv("QB_CUPS_DIR");
  if (!dir || dir->empty()) {
    return Fail(
        Error("QB_CUPS_DIR is not set: run this test through ctest, whose \"cups\" fixture starts the "
              "private CUPS daemon"));
  }
  std::ifstream probe(os::Path(HostPath(*dir + "/main/log/page_log")));
  if (!probe) return Fail(Errorf("the private CUPS daemon is not running in %s (see the cups_start test)", *dir));
  return CupsFixture(*dir);
}

Result<void> CupsFixture::PointQueue(std::string_view queue, int port) const {
  return RunHostCommand({"/usr/sbin/lpadmin", "-h", MainServer(), "-p", std::string(queue), "-v",
                         Sprintf("socket://127.0.0.1:%d/?snmp=false", port)});
}

std::vector<FinishedJob> CupsFixture::Finished(std::string_view queue) const {
  std::vector<FinishedJob> jobs;
  std::ifstream in(os::Path(HostPath(dir_ + "/main/log/page_log")), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // id|queue|format|name; the name may hold anything but a line break.
    std::istringstream fields(line);
    FinishedJob job;
    std::string id;
    if (!std::getline(fields, id, '|') || !std::getline(fields, job.queue, '|') ||
        !std::getline(fields, job.format, '|')) {
      continue;
    }
    // Read without a separator, so the name keeps its own bars: 7|kassa|raw|a|b gives the name
    // "a|b". An empty name is accepted.
    std::getline(fields, job.name);
    if (job.queue != queue) continue;
    job.id = std::atoi(id.c_str());
    jobs.push_back(std::move(job));
  }
  return jobs;
}

Result<std::vector<FinishedJob>> CupsFixture::WaitFinished(std::string_view queue, std::size_t count,
                                                           Duration bound) const {
  std::vector<FinishedJob> jobs;
  // The list is assigned inside the condition, so after a timeout the error can still tell how
  // many jobs the last look found.
  if (Eventually([&] { return (jobs = Finished(queue)).size() >= count; }, bound)) return jobs;
  return Fail(Errorf("queue %s finished %d jobs within %v, not %d", queue, jobs.size(), bound, count));
}

void CupsFixture::ExpectJob(std::string_view queue, const std::string& data, const std::function<Result<void>()>& print,
                            std::string_view name, std::optional<std::string_view> format) const {
  SCOPED_TRACE(Sprintf("queue %s", queue));
  auto printer = PrinterListener::Start();
  ASSERT_THAT(printer, IsOk());
  Result<void> pointed = PointQueue(queue, (*printer)->Port());
  ASSERT_THAT(pointed, IsOk());
  // The log still holds earlier jobs, so the wait is for one more than this count: with 2 logged,
  // for 3. Counted after print, a quick job could already be included and the wait would run out.
  const std::size_t before = Finished(queue).size();
  Result<void> printed = print();
  ASSERT_THAT(printed, IsOk());
  Result<std::string> got = (*printer)->Received(0);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, data);
  Result<std::vector<FinishedJob>> jobs = WaitFinished(queue, before + 1);
  ASSERT_THAT(jobs, IsOk());
  EXPECT_EQ(jobs->back().name, name);
  if (format) {
    EXPECT_EQ(jobs->back().format, *format);
  }
}

}  // namespace qb::test
