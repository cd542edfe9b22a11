/*
 * Tests Cancellation, which asks a stop function whether to stop and throws Cancelled, and how
 * checkpoint() and the thread pool follow the innermost CancellationScope. CountingPoll supplies
 * the stop function: it counts its calls, answers stop from a chosen call on, and records whether
 * it ever ran off the thread that built it. The tests show that checks on other threads never
 * poll, that a stop answer is kept for every later check on any thread, and that a null scope
 * shields work from an outer cancellation.
 */
#include "pre_processor/common/cancellation.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "pre_processor/common/thread_pool.h"

namespace pre_processor {
namespace {

using std::chrono::milliseconds;

// A poll that says "stop" from its `stop_at`-th call on, counting its calls.
struct CountingPoll {
  int stop_at;
  std::atomic<int> calls{0};
  std::atomic<bool> off_home_thread{false};
  std::thread::id home = std::this_thread::get_id();

  std::function<bool()> function() {
    return [this] {
      if (std::this_thread::get_id() != home) off_home_thread = true;
      // With stop_at 1 the first call already answers stop; with 3 the first two answer false and
      // the third true.
      return ++calls >= stop_at;
    };
  }
};

TEST(Cancellation, PollsOnlyOnItsOwnThreadAndAtMostOncePerInterval) {
  CountingPoll poll{1000};
  Cancellation cancellation(poll.function(), milliseconds(1000));
  for (int i = 0; i < 100; ++i) cancellation.check();
  EXPECT_EQ(poll.calls, 0);  // the first interval has not passed

  CountingPoll eager{1000};
  Cancellation every_time(eager.function(), milliseconds(0));
  // A zero interval lets every check poll, yet none of these hundred checks from another thread
  // calls the poll, while the same hundred on this thread call it once each.
  std::thread([&] {
    for (int i = 0; i < 100; ++i) every_time.check();
  }).join();
  EXPECT_EQ(eager.calls, 0);
  for (int i = 0; i < 100; ++i) every_time.check();
  EXPECT_EQ(eager.calls, 100);
}

TEST(Cancellation, OnceRequestedEveryCheckOnEveryThreadThrows) {
  CountingPoll poll{1};
  Cancellation cancellation(poll.function(), milliseconds(0));
  EXPECT_THROW(cancellation.check(), Cancelled);
  EXPECT_TRUE(cancellation.requested());
  std::thread([&] { EXPECT_THROW(cancellation.check(), Cancelled); }).join();
  EXPECT_THROW(cancellation.check(), Cancelled);
  EXPECT_EQ(poll.calls, 1);  // the answer is kept, not asked again
}

TEST(Cancellation, CheckpointsAreFreeOutsideAScopeAndScopesNest) {
  EXPECT_NO_THROW(checkpoint());
  CountingPoll poll{1};
  Cancellation cancellation(poll.function(), milliseconds(0));
  {
    CancellationScope outer(&cancellation);
    {
      CancellationScope shielded(nullptr);
      EXPECT_NO_THROW(checkpoint());
    }
    // The shield has closed, so the outer cancellation applies again and its poll answers stop on
    // the first call.
    EXPECT_THROW(checkpoint(), Cancelled);
  }
  EXPECT_NO_THROW(checkpoint());
}

TEST(Cancellation, PoolWorkStopsPartWayAndPassesCancelledToTheCaller) {
  for (const int stop_at : {1, 3, 20}) {
    CountingPoll poll{stop_at};
    Cancellation cancellation(poll.function(), milliseconds(0));
    CancellationScope scope(&cancellation);
    constexpr std::size_t kItems = 100000;
    std::atomic<std::size_t> done{0};
    // Each item sleeps so that the 100000 items outlast the checks made while they run, leaving
    // done short of the total.
    EXPECT_THROW(pool::for_each_index(kItems,
                                      [&](std::size_t) {
                                        done.fetch_add(1);
                                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                                      }),
                 Cancelled)
        << stop_at;
    EXPECT_LT(done.load(), kItems) << stop_at;
    // Workers run the items, but the poll still runs only on this thread.
    EXPECT_FALSE(poll.off_home_thread) << stop_at;
    // The stop answer is kept, so a fresh pool call under the same scope throws even with an empty
    // body.
    EXPECT_THROW(pool::for_each_chunk(kItems, 10, [&](std::size_t, std::size_t) {}), Cancelled);
  }
}

TEST(Cancellation, PoolTasksAnswerToTheCallThatSubmittedThem) {
  CountingPoll poll{1};
  Cancellation cancellation(poll.function(), milliseconds(0));
  CancellationScope scope(&cancellation);
  EXPECT_THROW(cancellation.check(), Cancelled);
  // Work submitted under no cancellation runs to the end, on whichever thread
  // (this one included) picks its tasks.
  std::atomic<std::size_t> done{0};
  {
    CancellationScope shielded(nullptr);
    pool::for_each_chunk(1000, 1, [&](std::size_t, std::size_t) {
      pool::for_each_index(10, [&](std::size_t) { done.fetch_add(1); });
    });
  }
  // 1000 chunks, each running 10 indices, give 10000 increments.
  EXPECT_EQ(done.load(), 10000u);
}

}  // namespace
}  // namespace pre_processor
