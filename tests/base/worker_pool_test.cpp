// The bounded worker pool: tasks run in the order they came, a full queue
// refuses or makes the poster wait, and idle workers end. (The bound on
// threads under load is shown by the panel server's test.)
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, BoundsThreadsAndQueueAndKeepsTheOrder) {
  WorkerPool pool(1, 3, 100ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  const auto task = [&](int n) {
    return [&, n] {
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      {
        std::lock_guard lock(mu);
        order.push_back(n);
      }
      --running;
    };
  };
  // One runs, three wait; the fifth is refused.
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(pool.TryPost(task(n))) << n;
  EXPECT_FALSE(pool.TryPost(task(99)));
  EXPECT_TRUE(test::Eventually([&] { return running == 1; }));
  EXPECT_EQ(pool.Waiting(), 3U);

  // A poster that waits for room: a stop ends its wait, a freed place
  // takes its task.
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto stopped = std::async(std::launch::async, [&, c = ctx] { return pool.Post(c, task(98)); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  cancel();
  EXPECT_FALSE(stopped.get());
  auto later = std::async(std::launch::async, [&] { return pool.Post(Context::Background(), task(5)); });
  EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(later.get());

  EXPECT_TRUE(test::Eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == 5;
  }));
  EXPECT_EQ(most.load(), 1);
  EXPECT_LE(pool.Threads(), 1U);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 5}));
  }
  // Without work the workers end.
  EXPECT_TRUE(test::Eventually([&] { return pool.Threads() == 0; }));
  EXPECT_TRUE(pool.TryPost([] {}));
}

}  // namespace
}  // namespace qb
