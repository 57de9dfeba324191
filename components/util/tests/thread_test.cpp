/*
 * Runs real threads to check names, stack size, stopping, joining and the panic hook, and then the
 * keeper that takes over threads nobody else can join. Bodies hand their findings back through
 * promises or atomics, and latches hold a thread at a known point while the test looks at it. Most
 * bodies borrow the test's local variables, so those are declared before the thread and outlive
 * the join in its destructor.
 */
#include "util/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <latch>

#include "util/late_threads.hpp"
#include "util/panic.hpp"
#define VELMOR_DEFINE_DETACH_SPY
#include "util/testing/detach_spy.hpp"
#include "util/testing/eventually.hpp"

namespace velmor {
namespace {

TEST(Thread, LongNamesKeptWholeKernelNameCut) {
  std::promise<std::pair<std::string, std::string>> seen;
  auto t = Thread::spawn({"velmor-audio-capture-startup", 0}, [&](std::stop_token) {
    char kernel[32] = {};
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    seen.set_value({current_thread_name().value_or(""), kernel});
  });
  ASSERT_TRUE(t.ok()) << t.error().text;
  auto [full, kernel] = seen.get_future().get();
  EXPECT_EQ(full, "velmor-audio-capture-startup");
  // The kernel keeps 15 bytes and a terminating NUL, so the 28-byte name ends after
  // "velmor-audio-ca".
  EXPECT_EQ(kernel, "velmor-audio-ca");
}

TEST(Thread, MultiByteNameCutOnCharacterBoundary) {
  std::promise<std::string> seen;
  // 14 ASCII bytes then a 2-byte character straddling the 15-byte limit.
  auto t = Thread::spawn({"abcdefghijklmn\xc3\xa9xyz", 0}, [&](std::stop_token) {
    char kernel[32] = {};
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    seen.set_value(kernel);
  });
  ASSERT_TRUE(t.ok());
  // A cut at 15 bytes would keep \xc3 without its \xa9, so the name ends one byte earlier, at 14.
  EXPECT_EQ(seen.get_future().get(), "abcdefghijklmn");
}

TEST(Thread, StackSizeIsApplied) {
  std::promise<size_t> seen;
  auto t = Thread::spawn({"big", 8u << 20}, [&](std::stop_token) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    seen.set_value(size);
  });
  ASSERT_TRUE(t.ok());
  // At least, not exactly, as the system may round a stack size up.
  EXPECT_GE(seen.get_future().get(), size_t{8} << 20);
}

TEST(Thread, DestructorStopsAndJoins) {
  std::atomic<bool> finished{false};
  {
    // Nothing else asks this body to stop, so the block can be left only if the destructor
    // requests the stop before it joins.
    auto t = Thread::spawn({}, [&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::yield();
      finished = true;
    });
    ASSERT_TRUE(t.ok());
  }
  EXPECT_TRUE(finished.load());
}

TEST(Thread, UnnamedAndMainNames) {
  std::promise<std::optional<std::string>> seen;
  auto t = Thread::spawn({}, [&](std::stop_token) { seen.set_value(current_thread_name()); });
  EXPECT_EQ(seen.get_future().get(), std::nullopt);
  // The main mark is set on a short-lived thread, so the thread running the tests does not call
  // set_main_thread itself.
  std::thread([] {
    set_main_thread();
    EXPECT_EQ(current_thread_name(), "main");
  }).join();
}

TEST(Panic, EscapingExceptionReachesHookWithLocationAndNameThenThreadEnds) {
  std::promise<std::pair<PanicInfo, std::string>> seen;
  auto previous = set_panic_hook([&](const PanicInfo& info) {
    // The name read here is that of the thread that failed, so the hook has to run on that thread.
    seen.set_value({info, current_thread_name().value_or("?")});
  });
  auto t = Thread::spawn({"velmor-detect", 0}, [](std::stop_token) { panic("detect thread"); });
  ASSERT_TRUE(t.ok());
  auto [info, name] = seen.get_future().get();
  // Joined before the old hook is put back, so that the thread is no longer inside a hook that
  // refers to seen.
  t->join();
  set_panic_hook(previous);
  EXPECT_EQ(info.message, "detect thread");
  EXPECT_NE(info.file.find("thread_test.cpp"), std::string::npos);
  EXPECT_GT(info.line, 0u);
  EXPECT_EQ(name, "velmor-detect");
}

TEST(Panic, ForeignExceptionWithoutTextHasNoMessage) {
  std::optional<PanicInfo> seen;
  auto previous = set_panic_hook([&](const PanicInfo& info) { seen = info; });
  // An int carries no what() text, so the hook gets a PanicInfo without a message.
  EXPECT_FALSE(run_guarded([] { throw 42; }));
  EXPECT_TRUE(run_guarded([] {}));
  set_panic_hook(previous);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->message, std::nullopt);
}

// A thread that runs until the test lets it end.
Thread held_thread(std::latch& release, std::shared_ptr<int>* held = nullptr) {
  // The body holds a copy of this pointer, which lets a caller observe when the body's captures
  // are destroyed.
  auto owned = std::make_shared<int>(0);
  if (held) *held = owned;
  // The body ignores its stop token and borrows the latch. The latch must outlive the thread and
  // be counted down before anything joins it without a time limit.
  auto t = Thread::spawn({}, [&release, owned](std::stop_token) { release.wait(); });
  EXPECT_TRUE(t.ok());
  return std::move(*t);
}

TEST(Thread, JoinForWaitsOnlyAsLongAsItIsAllowed) {
  std::latch release(1);
  std::weak_ptr<int> captured;
  std::shared_ptr<int> held;
  Thread t = held_thread(release, &held);
  captured = held;
  // From here the body's copy is the only owner, so captured expires exactly when the body is
  // destroyed.
  held.reset();
  EXPECT_FALSE(t.join_for(std::chrono::milliseconds(20)));
  EXPECT_TRUE(t.joinable()) << "a thread that runs on stays owned";
  EXPECT_FALSE(t.ended());
  release.count_down();
  EXPECT_TRUE(t.join_for(std::chrono::hours(1)));
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(captured.expired()) << "what the body held is gone once the join returns";
}

// The last owner of a thread may go on that thread itself. It cannot join
// itself, and it is not let go either: the process's keeper takes it over
// and joins it once it has ended.
TEST(Thread, AThreadWhoseOwnerGoesOnItIsKeptNotDetached) {
  // The count belongs to the whole process, so the test compares it with its value at the start.
  const int detached = test_support::detached_threads().load();
  std::latch go(1), owner_gone(1), finish(1);
  auto owner = std::make_shared<Thread>();
  auto spawned = Thread::spawn({}, [owner, &go, &owner_gone, &finish](std::stop_token) mutable {
    go.wait();
    owner.reset();
    owner_gone.count_down();
    finish.wait();
  });
  ASSERT_TRUE(spawned.ok());
  *owner = std::move(*spawned);
  // The body now has the only reference to its own Thread. go opens after this, so owner.reset()
  // in the body destroys the Thread on the thread it stands for.
  owner.reset();
  go.count_down();
  owner_gone.wait();
  EXPECT_EQ(late_threads().running(), std::vector<std::string>{"thread that ended its own owner"});
  finish.count_down();
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(30)).empty());
  EXPECT_EQ(test_support::detached_threads().load(), detached);
}

TEST(LateThreads, KeepsThreadsUntilTheyEndAndNamesThoseThatRunOn) {
  LateThreads keeper;
  std::latch first_release(1), second_release(1);
  keeper.keep("first", held_thread(first_release));
  keeper.keep("second", held_thread(second_release));
  EXPECT_EQ(keeper.running(), (std::vector<std::string>{"first", "second"}));

  first_release.count_down();
  // Counting down only lets the first thread go on, and its end comes a little later, so the list
  // is polled.
  ASSERT_TRUE(test_support::eventually(
      [&] { return keeper.running() == std::vector<std::string>{"second"}; }));
  // A thread still running when the time is up is named and stays with the keeper, so the later
  // join_all can collect it.
  EXPECT_EQ(keeper.join_all(std::chrono::milliseconds(10)), std::vector<std::string>{"second"});

  second_release.count_down();
  EXPECT_TRUE(keeper.join_all(std::chrono::hours(1)).empty());
  EXPECT_TRUE(keeper.running().empty());
}

TEST(LateThreads, AKeeperThatGoesJoinsWhatItStillHolds) {
  std::latch release(1);
  std::atomic<bool> finished{false};
  {
    LateThreads keeper;
    auto t = Thread::spawn({}, [&](std::stop_token) {
      release.wait();
      finished = true;
    });
    ASSERT_TRUE(t.ok());
    keeper.keep("held", std::move(*t));
    // Must come before the block ends, as the keeper's destructor joins a body that waits for this
    // latch.
    release.count_down();
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace velmor
