// No page call under 1 MiB holds the event loop, whatever the shape of its
// arguments and whichever command takes them: the program as it is
// assembled, called from the launch screen of its main window.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app/application.hpp"
#include "app/context/app_context.hpp"
#include "app/context/window_icon.hpp"
#include "framework/event_loop.hpp"
#include "framework/page_api.hpp"
#include "loop_gaps.hpp"
#include "page_call_shapes.hpp"
#include "page_driver.hpp"

namespace velmor::app {
namespace {

using framework::Json;

constexpr std::string_view kDomain = "velmor.localhost";
constexpr auto kWait = std::chrono::seconds(20);

class PageCallShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  }

  // The program as it is assembled, its main window on the launch screen.
  void open_program() {
    auto icons = context::make_embedded_icon_source();
    auto app_context = context::build_app_context(kDomain, *icons);
    framework::Context context = framework_context(app_context, kDomain);
    context.ephemeral_web_data = true;
    auto app = application_builder().build(std::move(context));
    ASSERT_TRUE(app) << app.error().text;
    app_.emplace(std::move(*app));
    auto main = framework::WindowBuilder("main", framework::WebviewUrl::local("index.html"))
                    .build(app_->handle());
    ASSERT_TRUE(main) << main.error().text;
    ASSERT_TRUE(velmor::testing::wait_for_page(*main, std::string(framework::kLocalOrigin), kWait));
    main_.emplace(*main);
  }

  // Runs the page `script`, which answers true when all went as it should,
  // and checks that the event loop kept turning meanwhile.
  void expect_loop_kept_turning(const std::string& what, const std::string& script) {
    velmor::testing::LoopGaps gaps;
    gaps.restart();
    auto answered = velmor::testing::eval(*main_, script, std::chrono::seconds(120));
    const auto longest = gaps.longest();
    ASSERT_TRUE(answered) << what << ": " << answered.error().text;
    EXPECT_EQ(*answered, Json(true)) << what;
    EXPECT_LT(longest, std::chrono::milliseconds(100))
        << what << ": the event loop stood still for "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  }

  std::optional<framework::App> app_;
  std::optional<framework::Window> main_;
};

// Reading a call's arguments (a value of 95,000 keys took 13 s), checking
// them and freeing them happen off the loop; what the loop does per call
// stays small. The gaps leave out the time the loop's thread waited for a
// processor, so a loaded machine does not count against the program.
TEST_F(PageCallShapes, NoneHoldsTheEventLoopForLong) {
  ASSERT_NO_FATAL_FAILURE(open_program());
  for (const auto& use : testing::kPageCallUses) {
    for (const auto& shape : testing::kPageCallShapes) {
      expect_loop_kept_turning(std::string(use.command) + " with " + shape.name,
                               testing::page_call_script(shape, use));
    }
  }
}

// An event for a page that listens travels as a script the page runs: its
// text is written off the loop (4,000 arrays 127 deep held the loop 0.3 s
// while the payload was copied and written there, and three such events
// that came back from the call reader at once held it for all three), and
// the page hears the events in the order they were emitted.
TEST_F(PageCallShapes, EventsToAListeningPageDoNotHoldTheEventLoop) {
  ASSERT_NO_FATAL_FAILURE(open_program());
  for (const auto& shape : testing::kPageCallShapes) {
    expect_loop_kept_turning(std::string("three events with ") + shape.name,
                             testing::listening_page_script(shape, 3));
  }
}

// Each large call alone is within the goal; 200 of them at once held the
// loop 0.2-0.8 s, as WebKit hands over together every call that came while
// the loop was busy and their texts were copied out of the script engine
// there and then. They are read a turn's worth at a time now. All calls are
// answered, in the order they were made.
TEST_F(PageCallShapes, ABurstOfLargeCallsDoesNotHoldTheEventLoop) {
  ASSERT_NO_FATAL_FAILURE(open_program());
  expect_loop_kept_turning("200 calls of 1 MiB", testing::burst_script(200));

  // 100 calls made while the loop is held, as a busy machine holds it: all
  // of them wait when it turns again.
  std::optional<Result<Json>> answered;
  main_->eval_async(testing::burst_script(100, true),
                    [&](Result<Json> result) { answered = std::move(result); });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  velmor::testing::LoopGaps gaps;
  gaps.restart();
  framework::run_until([&] { return answered.has_value(); }, std::chrono::seconds(120));
  const auto longest = gaps.longest();
  ASSERT_TRUE(answered.has_value()) << "the page did not answer in time";
  ASSERT_TRUE(*answered) << answered->error().text;
  EXPECT_EQ(**answered, Json(true));
  EXPECT_LT(longest, std::chrono::milliseconds(100))
      << "100 calls waiting at once: the event loop stood still for "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

}  // namespace
}  // namespace velmor::app
