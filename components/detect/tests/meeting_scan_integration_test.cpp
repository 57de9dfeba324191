// The meeting-window scan on the test display and its accessibility bus,
// over the stand-in meeting window started under a meeting app's name.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "detect/meeting_windows.hpp"
#include "detect/screen_share.hpp"

#include <fstream>
#include "support/meeting_window_process.hpp"
#include "support/recording_client.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::detect {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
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
    eventually(
        [&] {
          for (auto& w : scanner_->scan_meeting_windows()) {
            if (w.pid != pid) continue;
            last = w;
            if (done(w)) return true;
          }
          return false;
        },
        10s, 100ms);
    return last;
  }

  std::unique_ptr<MeetingWindowScanner> scanner_;
};

// The shared screen of a meeting window, captured call after call.
TEST(ScreenShareCapture, ASettledNewPictureIsHandedOverOnceThenAgainAfterItChanged) {
  auto opened = open_x11_window_capture();
  ASSERT_TRUE(opened) << opened.error().text;
  std::shared_ptr<WindowCapture> windows(std::move(*opened));
  auto scanner = meeting_window_scanner(std::shared_ptr<ProcessList>(proc_process_list()), windows,
                                        atspi_bus_opener());
  MeetingWindowProcess window(fixture_named("zoom"),
                              {"--title", "Zoom Meeting", "--button", "Leave", "--text",
                               "Alice is presenting", "--colour", "2060c0", "--size", "800x450"});
  ASSERT_TRUE(window.ready());
  Sampler sampler;
  const auto call = [&] { return capture_meeting_window(sampler, false, *scanner, *windows); };

  // Until the window's tree reaches the bus the scan shows no sharing.
  Result<ShareCapture> first = call();
  eventually(
      [&] {
        if (first && first->status == "none") first = call();
        return !first || first->status != "none";
      },
      10s, 100ms);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->status, "sharing");
  EXPECT_EQ(first->app, "zoom");
  EXPECT_FALSE(first->jpeg) << "nothing before the picture has settled";

  auto second = call();
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_TRUE(second->jpeg) << "the settled, new picture";
  EXPECT_EQ(second->width, 800u);
  EXPECT_EQ(second->height, 450u);
  auto third = call();
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->jpeg) << "unchanged: already handed over";

  ASSERT_TRUE(window.send("colour c04020"));
  // The next call sees the change (or, if the window repainted late, the old
  // picture once more); the picture is handed over once it has settled.
  std::optional<std::string> changed;
  for (int i = 0; i < 5 && !changed; ++i) {
    auto r = call();
    ASSERT_TRUE(r) << r.error().text;
    if (r->jpeg) changed = r->jpeg;
  }
  ASSERT_TRUE(changed) << "the changed picture was never handed over";
  auto after = call();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->jpeg);

  // Kept for a look at what was handed over.
  std::ofstream(std::string(VELMOR_TEST_OUTPUT_DIR) + "/screen_share_capture.b64") << *changed;
}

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

// A browser sandboxed in a pid namespace of its own (as a Flatpak runs it)
// writes its number there into its windows: its meeting window is found
// all the same, as its process's here, with its title.
TEST_F(MeetingScan, ASandboxedBrowsersMeetingWindowIsFoundWithItsTitle) {
  const auto launcher = testing::own_pid_namespace();
  if (!launcher) GTEST_SKIP() << "this machine allows no pid namespace of our own";
  MeetingWindowProcess window(
      fixture_named("firefox"),
      {"--title", "Weekly planning - Google Meet", "--button", "Leave call"}, *launcher);
  ASSERT_TRUE(window.ready());
  const uint32_t program = window.program_pid();
  ASSERT_NE(program, 0u);
  auto found = scan_for(program, [](const MeetingWindow& w) { return w.validated; });
  ASSERT_TRUE(found) << "the scan never showed the window as its process's";
  EXPECT_TRUE(found->validated);
  EXPECT_EQ(found->app_id, "org.mozilla.firefox");
  EXPECT_EQ(found->family, MeetingFamily::GoogleMeet);
  EXPECT_EQ(found->kind, MeetingWindowKind::Browser);
  EXPECT_EQ(found->window_title, "Weekly planning - Google Meet");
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
