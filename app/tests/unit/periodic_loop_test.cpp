// The periodic loop's thread: one pass a period, never keeping the
// application alive, ending with it.
#include "app/periodic_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "end_of_application.hpp"
#include "framework/app.hpp"
#include "util/late_threads.hpp"
#include "util/testing/eventually.hpp"
#define VELMOR_DEFINE_DETACH_SPY
#include "util/testing/detach_spy.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

struct LoopOwner {
  static constexpr std::string_view kRegistryName = "velmor_desktop::test::LoopOwner";
  PeriodicLoop loop;
};

using velmor::testing::EndOfApplication;

framework::App headless_app(std::shared_ptr<EndOfApplication> end = nullptr) {
  framework::Builder builder;
  builder.manage(std::make_shared<LoopOwner>());
  if (end) builder.manage(std::move(end));
  framework::Context context;
  context.identifier = "app.velmor.test";
  return std::move(builder).build_headless(std::move(context));
}

TEST(PeriodicLoop, APassEachPeriodUntilTheApplicationIsGone) {
  VirtualClock clock;
  std::optional<framework::App> app(headless_app());
  std::atomic<int> passes{0};
  auto loop = PeriodicLoop::start(app->handle(), clock, 10s, {},
                                  [&](const framework::AppHandle& a, std::stop_token) {
                                    EXPECT_TRUE(a);
                                    ++passes;
                                  });
  ASSERT_TRUE(loop);
  ASSERT_TRUE(clock.wait_for_waits_begun(1));
  clock.advance(9s);
  EXPECT_EQ(passes.load(), 0);
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_waits_begun(2));
  EXPECT_EQ(passes.load(), 1);
  clock.advance(10s);
  ASSERT_TRUE(clock.wait_for_waits_begun(3));
  EXPECT_EQ(passes.load(), 2);

  // The loop holds the application only during a pass: it can go, and the
  // thread ends at its next wake without a pass.
  app.reset();
  clock.advance(10s);
  for (int i = 0; i < 5000 && clock.waiters() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(clock.waiters(), 0u);
  EXPECT_EQ(passes.load(), 2);
}

// Hands `loop` to the application it runs for, as the program's loops are
// kept, and lets its first pass begin.
void begin_first_pass(framework::App& app, VirtualClock& clock, Result<PeriodicLoop> loop,
                      const std::atomic<bool>& in_pass) {
  ASSERT_TRUE(loop);
  app.handle().state<LoopOwner>().loop = std::move(*loop);
  ASSERT_TRUE(clock.wait_for_waits_begun(1));
  clock.advance(10s);
  ASSERT_TRUE(test_support::eventually([&] { return in_pass.load(); }));
}

// The application shuts down while a pass holds it: the shutdown stops the
// loop and joins it first, so the application ends on the main thread, not
// on the loop's, which would have to let itself go.
TEST(PeriodicLoop, AShutdownDuringAPassJoinsTheLoopBeforeTheApplicationEnds) {
  VirtualClock clock;
  auto end = std::make_shared<EndOfApplication>();
  std::future<std::thread::id> ended_on = end->ended_on.get_future();
  std::optional<framework::App> app(headless_app(std::move(end)));
  std::atomic<bool> in_pass{false}, let_go{false};
  const int detached = test_support::detached_threads().load();
  auto loop = PeriodicLoop::start(app->handle(), clock, 10s, {},
                                  [&](const framework::AppHandle&, std::stop_token stop) {
                                    in_pass = true;
                                    while (!stop.stop_requested() && !let_go) {
                                      std::this_thread::sleep_for(1ms);
                                    }
                                  });
  ASSERT_NO_FATAL_FAILURE(begin_first_pass(*app, clock, std::move(loop), in_pass));

  app.reset();
  // Should the shutdown not have stopped the pass, it ends now.
  let_go = true;
  ASSERT_EQ(ended_on.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ended_on.get(), std::this_thread::get_id());
  EXPECT_EQ(test_support::detached_threads().load(), detached);
}

// A pass that runs past the shutdown's limit is not waited for: its thread
// goes to the process's keeper, the application ends there once the pass is
// through, and no pass follows. Nothing is detached on the way.
TEST(PeriodicLoop, APassThatOutlastsTheShutdownIsLeftToTheKeeper) {
  VirtualClock clock;
  std::optional<framework::App> app(headless_app());
  std::atomic<bool> in_pass{false}, go_on{false};
  std::atomic<int> passes{0};
  // Goes with the thread's work: its end shows that the thread is through.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> thread_work = token;
  const int detached = test_support::detached_threads().load();
  auto loop = PeriodicLoop::start(app->handle(), clock, 10s, {},
                                  [&, token](const framework::AppHandle&, std::stop_token) {
                                    ++passes;
                                    in_pass = true;
                                    while (!go_on) std::this_thread::sleep_for(1ms);
                                  });
  token.reset();
  ASSERT_NO_FATAL_FAILURE(begin_first_pass(*app, clock, std::move(loop), in_pass));
  app.reset();
  EXPECT_FALSE(thread_work.expired());
  go_on = true;
  for (int i = 0; i < 5000 && !thread_work.expired(); ++i) {
    clock.advance(10s);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(thread_work.expired());
  EXPECT_TRUE(late_threads().join_all(30s).empty());
  EXPECT_EQ(passes.load(), 1);
  EXPECT_EQ(test_support::detached_threads().load(), detached);
}

}  // namespace
}  // namespace velmor::app
