// The printers' lanes on their own, with a print that the test holds: a
// printer that does not answer holds up no other, each printer keeps the
// server's order, a job handed out again while held is not queued twice,
// the lanes hold at most their bound and a stop drops what has not started.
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

using testing::Eventually;

Job jobFor(std::int64_t id, const std::string& key) {
  Job j;
  j.ID = id;
  j.PrinterKey = key;
  j.Copies = 1;
  return j;
}

// Prints by recording; jobs for the "net:dood…" printers wait until
// released.
struct Printer {
  std::mutex mu;
  std::vector<std::int64_t> printed;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  PrinterLanes::Run Run() {
    return [this](const Job& j) {
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      if (j.PrinterKey.starts_with("net:dood")) released.wait();
      {
        std::lock_guard lock(mu);
        printed.push_back(j.ID);
      }
      --running;
    };
  }
  std::vector<std::int64_t> Printed() {
    std::lock_guard lock(mu);
    return printed;
  }
};

TEST(PrinterLanesTest, ADeadPrinterHoldsUpNoOtherAndEachKeepsItsOrder) {
  Printer p;
  PrinterLanes lanes(8, 200);
  for (std::int64_t id = 1; id <= 5; ++id) EXPECT_TRUE(lanes.Offer(jobFor(id, "net:dood"), p.Run()));
  // Interleaved jobs for two live printers.
  for (std::int64_t id = 10; id < 20; ++id)
    EXPECT_TRUE(lanes.Offer(jobFor(id, id % 2 ? "net:bar" : "sys:Keuken"), p.Run()));
  EXPECT_TRUE(Eventually([&] { return p.Printed().size() == 10; }));
  std::vector<std::int64_t> bar;
  std::vector<std::int64_t> keuken;
  for (std::int64_t id : p.Printed()) (id % 2 ? bar : keuken).push_back(id);
  EXPECT_EQ(bar, (std::vector<std::int64_t>{11, 13, 15, 17, 19}));
  EXPECT_EQ(keuken, (std::vector<std::int64_t>{10, 12, 14, 16, 18}));
  const auto waiting = lanes.Waiting();
  ASSERT_EQ(waiting.size(), 1U);
  EXPECT_EQ(waiting.at("net:dood").waiting, 4U);  // one prints, four wait
  EXPECT_EQ(lanes.Held(), 5U);

  // Handed out again while held: not queued a second time.
  EXPECT_FALSE(lanes.Offer(jobFor(1, "net:dood"), p.Run()));
  EXPECT_FALSE(lanes.Offer(jobFor(3, "net:dood"), p.Run()));
  p.release.set_value();
  EXPECT_TRUE(Eventually([&] { return lanes.Held() == 0; }));
  const auto all = p.Printed();
  EXPECT_EQ(std::vector<std::int64_t>(all.end() - 5, all.end()), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // Once it ended, the same id is a job again.
  EXPECT_TRUE(lanes.Offer(jobFor(1, "net:bar"), p.Run()));
  EXPECT_TRUE(Eventually([&] { return lanes.Held() == 0; }));
}

TEST(PrinterLanesTest, BoundsWorkersAndHeldJobsAndAStopDropsWhatWaits) {
  Printer p;
  PrinterLanes lanes(2, 4);
  // Three dead printers on two workers: two print at once, the third lane
  // waits for a worker.
  EXPECT_TRUE(lanes.Offer(jobFor(1, "net:dood1"), p.Run()));
  EXPECT_TRUE(lanes.Offer(jobFor(2, "net:dood2"), p.Run()));
  EXPECT_TRUE(Eventually([&] { return p.running == 2; }));
  EXPECT_TRUE(lanes.WaitForRoom(Context::Background()));
  EXPECT_TRUE(lanes.Offer(jobFor(3, "net:dood3"), p.Run()));
  EXPECT_TRUE(lanes.Offer(jobFor(4, "net:dood1"), p.Run()));
  // Four held: the poll waits for room, until its context ends.
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto waited = std::async(std::launch::async, [&lanes, c = ctx] { return lanes.WaitForRoom(c); });
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  cancel();
  EXPECT_FALSE(waited.get());

  // A stop drops the two that wait; the two that print end.
  EXPECT_EQ(lanes.DropWaiting(), 2U);
  EXPECT_EQ(lanes.Held(), 2U);
  p.release.set_value();
  EXPECT_TRUE(Eventually([&] { return lanes.Held() == 0; }));
  auto printed = p.Printed();
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(p.most.load(), 2);
}

}  // namespace
}  // namespace qb
