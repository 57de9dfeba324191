#include "framework/runtime.hpp"
#include "panic_recorder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "util/late_threads.hpp"
#include "util/panic.hpp"

namespace velmor::framework {
namespace {

// Waits (in real time, bounded) for a flag another thread sets.
struct Flag {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard g(m);
    ++count;
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return count >= n; });
  }
};

using velmor::testing::PanicRecorder;

TEST(Runtime, BlockingResultReachesTheContinuationOnAWorker) {
  Runtime rt({"rt-test", 2, 4});
  Flag done;
  std::thread::id work_thread, then_thread;
  std::optional<Result<int>> got;
  rt.spawn_blocking<int>(
      [&] {
        work_thread = std::this_thread::get_id();
        return 42;
      },
      [&](Result<int> r) {
        then_thread = std::this_thread::get_id();
        got = std::move(r);
        done.add();
      });
  ASSERT_TRUE(done.wait_for(1));
  ASSERT_TRUE(got->ok());
  EXPECT_EQ(**got, 42);
  EXPECT_NE(work_thread, std::this_thread::get_id());
  EXPECT_NE(work_thread, then_thread);  // the pool and the workers are apart
}

TEST(Runtime, APanickingBlockingStepAnswersItsTextOnceAndIsRecorded) {
  PanicRecorder panics;
  Runtime rt({"rt-test", 2, 4});
  Flag done;
  std::vector<Result<std::string>> results;
  std::mutex m;
  rt.spawn_blocking<std::string>([]() -> std::string { panic("boom"); },
                                 [&](Result<std::string> r) {
                                   std::lock_guard g(m);
                                   results.push_back(std::move(r));
                                   done.add();
                                 });
  ASSERT_TRUE(done.wait_for(1));
  // Give a wrong second delivery the chance to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard g(m);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].ok());
  EXPECT_EQ(results[0].error().text, R"(task panicked with message "boom")");
  EXPECT_EQ(panics.messages(), std::vector<std::string>{"boom"});
}

TEST(Runtime, AWorkerSurvivesAPanickingTask) {
  PanicRecorder panics;
  Runtime rt({"rt-test", 1, 1});
  Flag done;
  rt.spawn([] { panic("task failed"); });
  rt.spawn([&] { done.add(); });
  EXPECT_TRUE(done.wait_for(1));
  EXPECT_EQ(panics.messages(), std::vector<std::string>{"task failed"});
}

TEST(Runtime, BlockingStepsDoNotStarveTheWorkers) {
  Runtime rt({"rt-test", 2, 8});
  std::latch release(1);
  Flag started, finished, ran;
  for (int i = 0; i < 6; ++i) {
    rt.spawn_blocking<int>(
        [&] {
          started.add();
          release.wait();
          return 0;
        },
        [&](Result<int>) { finished.add(); });
  }
  ASSERT_TRUE(started.wait_for(6));  // six blocking steps wait at once
  rt.spawn([&] { ran.add(); });
  EXPECT_TRUE(ran.wait_for(1));  // and a plain task still runs
  release.count_down();
  EXPECT_TRUE(finished.wait_for(6));
}

// Shutdown runs nothing that is still queued: each queued task hears that it
// was dropped, each queued blocking step's continuation gets the text of a
// cancelled task; what runs is joined.
TEST(Runtime, ShutdownDropsQueuedWorkAndJoinsWhatRuns) {
  std::atomic<int> ran{0}, dropped{0};
  std::mutex m;
  std::vector<std::string> cancelled;
  std::atomic<bool> held_finished{false};
  {
    Runtime rt({"rt-test", 1, 1});
    std::latch hold(1);
    Flag running;
    rt.spawn([&] {
      running.add();
      hold.wait();
      held_finished = true;
    });
    rt.spawn_blocking<int>(
        [&] {
          running.add();
          hold.wait();
          return 0;
        },
        [](Result<int>) {});
    ASSERT_TRUE(running.wait_for(2));  // the worker and the pool thread are busy
    for (int i = 0; i < 100; ++i) rt.spawn([&] { ++ran; }, [&] { ++dropped; });
    for (int i = 0; i < 100; ++i) {
      rt.spawn_blocking<int>(
          [&] {
            ++ran;
            return 0;
          },
          [&](Result<int> r) {
            std::lock_guard g(m);
            cancelled.push_back(r ? std::string("ran") : r.error().text);
          });
    }
    // The held work goes on only once the shutdown has begun.
    std::thread releaser([&] {
      while (!rt.stopping().stop_requested()) std::this_thread::yield();
      hold.count_down();
    });
    rt.shutdown();
    releaser.join();
    EXPECT_TRUE(held_finished.load()) << "what ran was joined";
    rt.spawn([&] { ran += 1000; }, [&] { ++dropped; });  // after shutdown: dropped
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(dropped.load(), 101);
  std::lock_guard g(m);
  EXPECT_EQ(cancelled, std::vector<std::string>(100, "task was cancelled"));
}

// Work that does not end in time is left to the keeper of late threads: the
// shutdown waits its limit once in all, however many threads run on, and the
// continuation of a step that ends afterwards hears that it was cancelled
// (the workers that would run it have gone).
TEST(Runtime, ShutdownDoesNotWaitLongerThanItsLimit) {
  constexpr int kWorkers = 2;
  constexpr int kPool = 6;
  std::latch hold(1);
  Flag running, answered;
  std::mutex m;
  std::vector<std::string> answers;
  std::atomic<bool> shut_down{false};
  std::chrono::steady_clock::duration took{};
  std::vector<std::string> late;
  {
    Runtime rt({"rt-test", kWorkers, kPool});
    for (int i = 0; i < kWorkers; ++i) {
      rt.spawn([&] {
        running.add();
        hold.wait();
      });
    }
    for (int i = 0; i < kPool; ++i) {
      rt.spawn_blocking<int>(
          [&] {
            running.add();
            hold.wait();
            return 7;
          },
          [&](Result<int> r) {
            {
              std::lock_guard g(m);
              answers.push_back(r ? std::string("ran") : r.error().text);
            }
            answered.add();
          });
    }
    ASSERT_TRUE(running.wait_for(kWorkers + kPool));
    // The stuck work is let go once the shutdown has returned, or after a
    // long while should the shutdown wait for it without end.
    std::thread releaser([&] {
      for (int i = 0; i < 20000 && !shut_down; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      hold.count_down();
    });
    const auto asked = std::chrono::steady_clock::now();
    rt.shutdown();
    took = std::chrono::steady_clock::now() - asked;
    late = late_threads().running();
    shut_down = true;
    releaser.join();
  }
  EXPECT_GE(took, Runtime::kShutdownWait);
  // A wide margin for a loaded machine; waiting the limit for each thread in
  // turn would take eight times it.
  EXPECT_LT(took, 4 * Runtime::kShutdownWait);
  EXPECT_EQ(late, std::vector<std::string>(kWorkers + kPool, "rt-test task"));
  ASSERT_TRUE(answered.wait_for(kPool));
  {
    std::lock_guard g(m);
    EXPECT_EQ(answers, std::vector<std::string>(kPool, "task was cancelled"));
  }
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(10)).empty());
}

TEST(Runtime, ShutdownEndsABlockingStepThatWaitsOnStopping) {
  Runtime rt({"rt-test", 1, 1});
  Flag waiting;
  std::atomic<bool> woke_stopped{false};
  rt.spawn_blocking<bool>(
      [&] {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        waiting.add();
        // An hour's pause that only shutdown can end.
        woke_stopped = !cv.wait_for(l, rt.stopping(), std::chrono::hours(1), [] { return false; });
        return true;
      },
      [](Result<bool>) {});
  ASSERT_TRUE(waiting.wait_for(1));
  EXPECT_FALSE(rt.stopping().stop_requested());
  rt.shutdown();  // would wait the hour without the stop request
  EXPECT_TRUE(woke_stopped.load());
  EXPECT_TRUE(rt.stopping().stop_requested());
}

}  // namespace
}  // namespace velmor::framework
