// The meeting-window scan on the test display and its accessibility bus,
// over the stand-in meeting window started under a meeting app's name.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "detect/meeting_windows.hpp"
#include "support/meeting_window_process.hpp"

namespace velmor::detect {
namespace {

using namespace std::chrono_literals;
using testing::MeetingWindowProcess;

std::string fixture_named(const std::string& name) {
  const std::string zoom = VELMOR_MEETING_WINDOW;
  return zoom.substr(0, zoom.rfind('/') + 1) + name;
}

class MeetingScan : public ::testing::Test {
 protected:
  void SetUp() override {
    auto capture = open_x11_window_capture();
    ASSERT_TRUE(capture) << capture.error().text;
    scanner_ = meeting_window_scanner(std::shared_ptr<ProcessList>(proc_process_list()),
                                      std::shared_ptr<WindowCapture>(std::move(*capture)),
                                      atspi_bus_opener());
  }

  // The record of the window of `pid` once a scan shows it (its
  // accessibility tree may take a moment to reach the bus), with the
  // condition `done` met.
  std::optional<MeetingWindow> scan_for(uint32_t pid,
                                        std::function<bool(const MeetingWindow&)> done) {
    std::optional<MeetingWindow> last;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& w : scanner_->scan_meeting_windows()) {
        if (w.pid != pid) continue;
        last = w;
        if (done(w)) return last;
      }
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }

  std::unique_ptr<MeetingWindowScanner> scanner_;
};

TEST_F(MeetingScan, AZoomWindowWithALeaveButtonIsValidatedWithItsTitle) {
  MeetingWindowProcess window(fixture_named("zoom"),
                              {"--title", "Zoom Meeting", "--button", " Leave "});
  ASSERT_TRUE(window.ready());
  auto found = scan_for(window.pid(), [](const MeetingWindow& w) { return w.validated; });
  ASSERT_TRUE(found) << "the scan never showed the window";
  EXPECT_TRUE(found->validated);
  EXPECT_EQ(found->app_id, "us.zoom.xos");
  EXPECT_EQ(found->app_name, "zoom");
  EXPECT_EQ(found->family, MeetingFamily::Zoom);
  EXPECT_EQ(found->kind, MeetingWindowKind::MeetingApp);
  EXPECT_EQ(found->window_title, "Zoom Meeting");
  EXPECT_TRUE(found->accessible);
  EXPECT_TRUE(found->notes.empty());
  EXPECT_FALSE(found->sharing);
}

TEST_F(MeetingScan, ALeaveButtonThatIsDisabledOrNotShownDoesNotValidate) {
  for (const char* how : {"--disabled", "--hidden"}) {
    MeetingWindowProcess window(fixture_named("zoom"),
                                {"--title", "Zoom Meeting", "--button", "Leave", how});
    ASSERT_TRUE(window.ready()) << how;
    // Seen by the scan (a record at all) is the condition; validation must
    // then stay off.
    auto found = scan_for(window.pid(), [](const MeetingWindow&) { return true; });
    ASSERT_TRUE(found) << how;
    EXPECT_FALSE(found->validated) << how;
    EXPECT_EQ(found->window_title, std::nullopt) << how;
    EXPECT_EQ(found->notes, std::vector<std::string>{std::string(kNoteNotValidated)}) << how;
  }
}

TEST_F(MeetingScan, ABrowserWindowWithAMeetCodeAndLeaveCallHelpIsAGoogleMeetCall) {
  MeetingWindowProcess window(
      fixture_named("chromium"),
      {"--title", "Meet - abc-defg-hij - Chromium", "--button", "", "--help", "Leave call"});
  ASSERT_TRUE(window.ready());
  auto found = scan_for(window.pid(), [](const MeetingWindow& w) { return w.validated; });
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->validated);
  EXPECT_EQ(found->app_id, "org.chromium.Chromium");
  EXPECT_EQ(found->family, MeetingFamily::GoogleMeet);
  EXPECT_EQ(found->kind, MeetingWindowKind::Browser);
  EXPECT_EQ(found->window_title, "Meet - abc-defg-hij - Chromium");
}

TEST_F(MeetingScan, APresenterLabelMakesAValidatedWindowSharing) {
  MeetingWindowProcess window(fixture_named("zoom"), {"--title", "Zoom Meeting", "--button",
                                                      "Leave", "--text", "Alice is presenting"});
  ASSERT_TRUE(window.ready());
  auto found = scan_for(window.pid(), [](const MeetingWindow& w) { return w.sharing; });
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->validated);
  EXPECT_TRUE(found->sharing);
}

}  // namespace
}  // namespace velmor::detect
