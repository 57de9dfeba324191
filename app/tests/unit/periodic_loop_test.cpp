// The periodic loop's thread: one pass a period, never keeping the
// application alive, ending with it.
#include "app/periodic_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "framework/app.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

struct LoopOwner {
  static constexpr std::string_view kRegistryName = "velmor_desktop::test::LoopOwner";
  PeriodicLoop loop;
};

framework::App headless_app() {
  framework::Builder builder;
  builder.manage(std::make_shared<LoopOwner>());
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

TEST(PeriodicLoop, TheApplicationMayEndDuringAPassOfALoopItOwns) {
  VirtualClock clock;
  std::optional<framework::App> app(headless_app());
  std::atomic<bool> in_pass{false}, go_on{false};
  // Goes with the thread's work: its end shows that the thread is through.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> thread_work = token;
  auto loop = PeriodicLoop::start(app->handle(), clock, 10s, {},
                                  [&, token](const framework::AppHandle&, std::stop_token) {
                                    in_pass = true;
                                    while (!go_on) std::this_thread::sleep_for(1ms);
                                  });
  token.reset();
  ASSERT_TRUE(loop);
  app->handle().state<LoopOwner>().loop = std::move(*loop);
  ASSERT_TRUE(clock.wait_for_waits_begun(1));
  clock.advance(10s);
  for (int i = 0; i < 5000 && !in_pass; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(in_pass);
  // The last reference now goes on the loop's own thread, which drops the
  // loop: it must neither wait for itself nor pass again.
  app.reset();
  go_on = true;
  for (int i = 0; i < 5000 && !thread_work.expired(); ++i) {
    clock.advance(10s);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(thread_work.expired());
}

}  // namespace
}  // namespace velmor::app
