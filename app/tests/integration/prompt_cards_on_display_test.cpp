// The program as assembled on the test display and the test audio server: a
// meeting application that starts recording brings up the "start" card, and
// its primary button opens the new-note page in the main window.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/application.hpp"
#include "assembled_program.hpp"
#include "app/context/app_context.hpp"
#include "app/state.hpp"
#include "framework/event_loop.hpp"
#include "page_driver.hpp"
#include "support/eventually.hpp"
#include "support/pulse_test_env.hpp"
#include "support/recording_client.hpp"
#include "unit/test_support.hpp"
#include "x11_screen.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using notification::testing::ScreenWindow;
using notification::testing::TestScreen;
using velmor::testing::wait_for_page;

class PromptCardsOnDisplay : public audio::testing::PulseTestEnv {
 protected:
  void SetUp() override {
    PulseTestEnv::SetUp();
    if (IsSkipped()) return;
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
    if (!screen_.connected()) GTEST_SKIP() << "needs the test display (scripts/test-env)";
    program_.prepare();
    if (HasFatalFailure() || IsSkipped()) return;
    // A meeting application as far as detection can tell: its executable
    // is called zoom.
    std::filesystem::copy_file("/usr/bin/pacat", bin_.path() / "zoom");
    screen_.move_pointer(5, 5);
  }

  framework::App start() { return program_.start(); }

  // Waits (turning the event loop) for a pop-up on the screen.
  std::vector<ScreenWindow> popups(std::chrono::milliseconds timeout) {
    std::vector<ScreenWindow> shown;
    framework::run_until([&] { return !(shown = screen_.windows()).empty(); }, timeout);
    return shown;
  }

  size_t new_note_requests() { return program_.new_note_requests(); }

  TestScreen screen_;
  app::testing::TempDir bin_;
  testing::AssembledProgram program_;
};

TEST_F(PromptCardsOnDisplay, AMeetingAppBringsUpTheStartCardAndItsButtonStartsANote) {
  framework::App app = start();
  auto main = app.handle().window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_for_page(*main, "https://app.velmor.localhost/desktop/welcome/"));

  const std::string zoom = (bin_.path() / "zoom").string();
  std::vector<ScreenWindow> shown;
  // A client that was already recording when detection took its first look
  // belongs to the starting state and is not a new meeting; a second start
  // is.
  for (int attempt = 0; attempt < 2 && shown.empty(); ++attempt) {
    detect::testing::Recorder meeting(zoom, audio::testing::test_mic());
    ASSERT_TRUE(meeting.ok());
    // The detect delay is 3 s; detection looks once a second.
    shown = popups(10s);
    if (!shown.empty()) {
      auto pending = *app.handle().state<AppState>().pending_card.lock();
      ASSERT_TRUE(pending);
      EXPECT_EQ(pending->kind, "start");
      EXPECT_EQ(pending->app_id, "zoom");
      // The title and the body are drawn: dark text on the light card. A
      // window is on the screen a moment before its first paint.
      auto picture = screen_.capture(shown[0].rect);
      framework::run_until(
          [&] {
            picture = screen_.capture(shown[0].rect);
            return picture.dark_pixels(60, 8, 220, 40) > 100;
          },
          5s);
      EXPECT_TRUE(picture.save_png(std::string(VELMOR_TEST_OUTPUT_DIR) + "/start_card.png"));
      EXPECT_GT(picture.dark_pixels(60, 8, 220, 40), 100);
      // The primary button sits at the right of the card's first line.
      screen_.click(shown[0].rect.x + 304, shown[0].rect.y + 32);
      ASSERT_TRUE(wait_for_page(
          *main, "https://app.velmor.localhost/notes/new?share=private#velmor-record"));
      EXPECT_TRUE(audio::testing::eventually([&] { return screen_.windows().empty(); }, 5s));
      EXPECT_FALSE(app.handle().state<AppState>().pending_card.lock()->has_value());
    }
    meeting.stop();
  }
  ASSERT_FALSE(shown.empty()) << "no start card came up";
  framework::run_until([] { return false; }, 300ms);
  EXPECT_EQ(new_note_requests(), 1u);
  app.handle().clean_up_before_exit();
}

}  // namespace
}  // namespace velmor::app
