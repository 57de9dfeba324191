// No page call under 1 MiB holds the event loop, whatever the shape of its
// arguments and whichever command takes them: the program as it is
// assembled, called from the launch screen of its main window.
#include <gtest/gtest.h>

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
};

// Reading a call's arguments (a value of 95,000 keys took 13 s), checking
// them and freeing them happen off the loop; what the loop does per call
// stays small. The gaps leave out the time the loop's thread waited for a
// processor, so a loaded machine does not count against the program.
TEST_F(PageCallShapes, NoneHoldsTheEventLoopForLong) {
  auto icons = context::make_embedded_icon_source();
  auto app_context = context::build_app_context(kDomain, *icons);
  framework::Context context = framework_context(app_context, kDomain);
  context.ephemeral_web_data = true;
  auto app = application_builder().build(std::move(context));
  ASSERT_TRUE(app) << app.error().text;
  auto main = framework::WindowBuilder("main", framework::WebviewUrl::local("index.html"))
                  .build(app->handle());
  ASSERT_TRUE(main) << main.error().text;
  ASSERT_TRUE(velmor::testing::wait_for_page(*main, std::string(framework::kLocalOrigin), kWait));

  for (const auto& use : testing::kPageCallUses) {
    for (const auto& shape : testing::kPageCallShapes) {
      velmor::testing::LoopGaps gaps;
      gaps.restart();
      auto answered = velmor::testing::eval(*main, testing::page_call_script(shape, use),
                                            std::chrono::seconds(120));
      const auto longest = gaps.longest();
      const std::string what = std::string(use.command) + " with " + shape.name;
      ASSERT_TRUE(answered) << what << ": " << answered.error().text;
      EXPECT_EQ(*answered, Json(true)) << what;
      EXPECT_LT(longest, std::chrono::milliseconds(100))
          << what << ": the event loop stood still for "
          << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    }
  }
}

}  // namespace
}  // namespace velmor::app
