// The printers' lanes on their own, with a print that the test holds: a
// printer that does not answer holds up no other, each printer keeps the
// server's order, a job handed out again while held is not queued twice but
// is once its report starts, lanes take turns for the workers, the lanes
// hold at most their bound and a stop drops what has not started.
#include "core/agent/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

using test::Eventually;

HeldJob jobFor(std::int64_t id, const std::string& key, std::size_t bytes = 0) {
  HeldJob h;
  h.job.ID = id;
  h.job.PrinterKey = key;
  h.job.Copies = 1;
  h.decoded.data.assign(bytes, 'x');
  return h;
}

// Prints by recording; jobs for the "net:dood…" printers wait until
// released. What follows a job (its report) runs `then` when set.
struct Printer {
  std::mutex mu;
  std::vector<std::int64_t> printed;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::function<void(const Job&)> then;

  PrinterLanes::Run Run() {
    return [this](const HeldJob& h) -> PrinterLanes::Then {
      const Job& j = h.job;
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      if (j.PrinterKey.starts_with("net:dood")) released.wait();
      {
        std::lock_guard lock(mu);
        printed.push_back(j.ID);
      }
      --running;
      if (!then) return {};
      return [this, j] { then(j); };
    };
  }
  std::vector<std::int64_t> Printed() {
    std::lock_guard lock(mu);
    return printed;
  }
};

using Offered = PrinterLanes::Offered;

constexpr std::size_t kBytes = std::size_t{1} << 30;

TEST(PrinterLanesTest, ADeadPrinterHoldsUpNoOtherAndEachKeepsItsOrder) {
  Printer p;
  PrinterLanes lanes(8, 200, kBytes);
  for (std::int64_t id = 1; id <= 5; ++id) EXPECT_EQ(lanes.Offer(jobFor(id, "net:dood"), p.Run()), Offered::kQueued);
  // Interleaved jobs for two live printers.
  for (std::int64_t id = 10; id < 20; ++id) {
    EXPECT_EQ(lanes.Offer(jobFor(id, id % 2 ? "net:bar" : "sys:Keuken"), p.Run()), Offered::kQueued);
  }
  EXPECT_TRUE(Eventually([&] { return p.Printed().size() == 10; }));
  std::vector<std::int64_t> bar;
  std::vector<std::int64_t> keuken;
  for (std::int64_t id : p.Printed()) (id % 2 ? bar : keuken).push_back(id);
  EXPECT_EQ(bar, (std::vector<std::int64_t>{11, 13, 15, 17, 19}));
  EXPECT_EQ(keuken, (std::vector<std::int64_t>{10, 12, 14, 16, 18}));
  // One prints, four wait.
  EXPECT_TRUE(Eventually([&] {
    const auto waiting = lanes.Waiting();
    return waiting.size() == 1 && waiting.contains("net:dood") && waiting.at("net:dood").waiting == 4;
  }));
  EXPECT_EQ(lanes.Held(), 5U);
  EXPECT_TRUE(lanes.Holds("net:dood"));
  EXPECT_FALSE(lanes.Holds("net:bar"));

  // Handed out again while held: not queued a second time.
  EXPECT_EQ(lanes.Offer(jobFor(1, "net:dood"), p.Run()), Offered::kHeld);
  EXPECT_EQ(lanes.Offer(jobFor(3, "net:dood"), p.Run()), Offered::kHeld);
  p.release.set_value();
  lanes.WaitIdle();
  const auto all = p.Printed();
  EXPECT_EQ(std::vector<std::int64_t>(all.end() - 5, all.end()), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// By the time a job's report starts, its id is free: a server that hands
// the job out again at once gets it taken.
TEST(PrinterLanesTest, AJobIsFreeAgainWhenItsReportStarts) {
  Printer p;
  PrinterLanes lanes(2, 200, kBytes);
  std::vector<Offered> again;
  p.then = [&](const Job&) {
    if (again.empty()) again.push_back(lanes.Offer(jobFor(7, "net:bar"), p.Run()));
  };
  EXPECT_EQ(lanes.Offer(jobFor(7, "net:bar"), p.Run()), Offered::kQueued);
  EXPECT_TRUE(Eventually([&] { return p.Printed().size() == 2; }));
  lanes.WaitIdle();
  EXPECT_EQ(again, (std::vector<Offered>{Offered::kQueued}));
  EXPECT_EQ(p.Printed(), (std::vector<std::int64_t>{7, 7}));
}

// With one worker, two busy printers take turns job by job.
TEST(PrinterLanesTest, LanesTakeTurnsForTheWorkers) {
  Printer p;
  PrinterLanes lanes(1, 200, kBytes);
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  // The first job holds the only worker until every job is queued.
  EXPECT_EQ(lanes.Offer(jobFor(1, "net:a"),
                        [&](const HeldJob& j) {
                          started.wait();
                          return p.Run()(j);
                        }),
            Offered::kQueued);
  for (std::int64_t id = 2; id <= 6; ++id) {
    EXPECT_EQ(lanes.Offer(jobFor(id, id % 2 ? "net:a" : "net:b"), p.Run()), Offered::kQueued);
  }
  go.set_value();
  lanes.WaitIdle();
  EXPECT_EQ(p.Printed(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(PrinterLanesTest, BoundsWorkersAndHeldJobsAndAStopDropsWhatWaits) {
  Printer p;
  PrinterLanes lanes(2, 4, kBytes);
  // Three dead printers on two workers: two print at once, the third lane
  // waits for a worker.
  EXPECT_EQ(lanes.Offer(jobFor(1, "net:dood1"), p.Run()), Offered::kQueued);
  EXPECT_EQ(lanes.Offer(jobFor(2, "net:dood2"), p.Run()), Offered::kQueued);
  EXPECT_TRUE(Eventually([&] { return p.running == 2; }));
  EXPECT_TRUE(lanes.WaitForRoom(Context::Background(), 1h));
  EXPECT_EQ(lanes.Offer(jobFor(3, "net:dood3"), p.Run()), Offered::kQueued);
  EXPECT_EQ(lanes.Offer(jobFor(4, "net:dood1"), p.Run()), Offered::kQueued);
  // Four held: the poll waits for room, for its time or until its context
  // ends.
  EXPECT_FALSE(lanes.WaitForRoom(Context::Background(), 10ms));
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto waited = std::async(std::launch::async, [&lanes, c = ctx] { return lanes.WaitForRoom(c, 1h); });
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  cancel();
  EXPECT_FALSE(waited.get());

  // A stop drops the two that wait and takes no further job; the two that
  // print end.
  EXPECT_EQ(lanes.Stop(), 2U);
  EXPECT_EQ(lanes.Held(), 2U);
  EXPECT_EQ(lanes.Offer(jobFor(5, "net:bar"), p.Run()), Offered::kStopped);
  p.release.set_value();
  lanes.WaitIdle();
  auto printed = p.Printed();
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(p.most.load(), 2);
}

// The lanes hold at most their bound of decoded bytes, all printers
// together: a job that would pass it waits for room, one larger than the
// bound never fits, and the bytes of a job that ended or was dropped count
// no more.
TEST(PrinterLanesTest, TheDecodedBytesHeldStayWithinTheBound) {
  Printer p;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  PrinterLanes lanes(8, 200, 100 * kMiB);
  EXPECT_EQ(lanes.ByteBound(), 100 * kMiB);
  for (std::int64_t id = 1; id <= 2; ++id) {
    ASSERT_TRUE(lanes.WaitForRoom(Context::Background(), 1h, 40 * kMiB));
    EXPECT_EQ(lanes.Offer(jobFor(id, "net:dood", 40 * kMiB), p.Run()), Offered::kQueued);
  }
  EXPECT_EQ(lanes.HeldBytes(), 80 * kMiB);
  // A third of 40 MiB would pass the bound; one of 20 MiB fits, and then
  // the lanes are full to the byte.
  EXPECT_FALSE(lanes.WaitForRoom(Context::Background(), 10ms, 40 * kMiB));
  EXPECT_TRUE(lanes.WaitForRoom(Context::Background(), 1h, 20 * kMiB));
  EXPECT_EQ(lanes.Offer(jobFor(3, "net:bar", 20 * kMiB), p.Run()), Offered::kQueued);
  EXPECT_TRUE(Eventually([&] { return lanes.HeldBytes() == 80 * kMiB; }));  // the bar's job printed
  EXPECT_FALSE(lanes.WaitForRoom(Context::Background(), 10ms, 100 * kMiB + 1));
  // A job that is handed out again while held adds nothing.
  EXPECT_EQ(lanes.Offer(jobFor(2, "net:dood", 40 * kMiB), p.Run()), Offered::kHeld);
  EXPECT_EQ(lanes.HeldBytes(), 80 * kMiB);
  // The one waiting is dropped: its bytes are free again.
  EXPECT_EQ(lanes.DropWaiting(), 1U);
  EXPECT_EQ(lanes.HeldBytes(), 40 * kMiB);
  EXPECT_TRUE(lanes.WaitForRoom(Context::Background(), 1h, 60 * kMiB));
  EXPECT_FALSE(lanes.WaitForRoom(Context::Background(), 10ms, 60 * kMiB + 1));
  p.release.set_value();
  lanes.WaitIdle();
  EXPECT_EQ(lanes.HeldBytes(), 0U);
  EXPECT_TRUE(lanes.WaitForRoom(Context::Background(), 1h, 100 * kMiB));
}

}  // namespace
}  // namespace qb
