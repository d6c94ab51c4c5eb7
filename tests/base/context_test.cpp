/*
 * Checks how an end by cancel or deadline passes from a context to its children, and how Notice
 * and WaitGroup block and wake. Where a wait has to be woken, a second thread acts while the test
 * thread blocks.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/sync.h"
#include "support/result_matchers.h"

namespace qb {
namespace {

using test::ErrorIs;
using namespace std::chrono_literals;

TEST(ContextTest, CancelEndsChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_THAT(*child.Err(), ErrorIs(ErrCanceled()));

  auto [child2, cancel2] = WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(child2.Done());
  EXPECT_TRUE(WithCancel(parent).first.Done());  // a child of an ended parent is born ended
  // WithoutCancel cuts the tie to the parent, so even an ended parent leaves it running.
  EXPECT_FALSE(WithoutCancel(parent).Done());
}

TEST(ContextTest, TimeoutEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(ctx.Deadline().has_value());
  ctx.WaitDone();
  EXPECT_THAT(*ctx.Err(), ErrorIs(ErrDeadlineExceeded()));
  // A zero timeout has to be over on return; there is no WaitDone here to give it time.
  auto [zero, cancel_zero] = WithTimeout(Context::Background(), 0s);
  EXPECT_TRUE(zero.Done());
}

TEST(ContextTest, AContextThatEndsEarlyLeavesNoDeadlineBehind) {
  const std::size_t before = PendingDeadlinesForTest();
  // If a cancelled context left its deadline behind, the count at the end would be 1000 too high.
  for (int i = 0; i < 1000; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::hours(1));
    cancel();
  }
  {
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    auto [child, cancel_child] = WithTimeout(parent, std::chrono::hours(1));
    // One more, not two: the parent comes from WithCancel and has no deadline.
    EXPECT_EQ(PendingDeadlinesForTest(), before + 1);
    cancel_parent();  // the child ends with its parent
    EXPECT_TRUE(child.Done());
  }
  EXPECT_EQ(PendingDeadlinesForTest(), before);
}

TEST(ContextTest, WaitReturnsEarlyOnCancelAndCallbacksFire) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> fired{0};
  auto reg = ctx.OnDone([&] { ++fired; });
  {
    // This registration goes at the end of the block, before the cancel. Were its callback still
    // to run, fired would be 101 instead of 1.
    auto dropped = ctx.OnDone([&] { fired += 100; });
  }
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_TRUE(ctx.Wait(1h));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(Context::Background().Wait(1ms));
}

TEST(SyncTest, NoticeHoldsOneAndTakeEndsWithContext) {
  Notice n;
  n.Post();
  // Two posts without a take between them leave a single notice, so the second TryTake comes back
  // empty.
  n.Post();
  EXPECT_TRUE(n.TryTake());
  EXPECT_FALSE(n.TryTake());

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // Nothing is posted at this point, so the cancel is what ends Take, and false tells that apart
  // from a notice.
  EXPECT_FALSE(n.Take(ctx));
  n.Post();
  EXPECT_TRUE(n.Take(Context::Background()));
}

TEST(SyncTest, WaitGroupWaitsForAll) {
  WaitGroup wg;
  EXPECT_TRUE(wg.WaitFor(0ms));
  wg.Add(2);
  EXPECT_FALSE(wg.WaitFor(10ms));
  std::jthread a([&] { wg.Done(); });
  std::jthread b([&] { wg.Done(); });
  EXPECT_TRUE(wg.WaitFor(10s));
}

}  // namespace
}  // namespace qb
