// Download notices: the page's event, the toast in a focused main window and
// the system notification otherwise.
#include <gtest/gtest.h>

#include "app/downloads.hpp"
#include "app/state.hpp"
#include "fake_plugins.hpp"
#include "framework/event_loop.hpp"
#include "unit/fake_app_windows.hpp"
#include "unit/test_support.hpp"
#include "util/log.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using Kind = framework::DownloadEvent::Kind;
using Strings = std::vector<std::string>;

// Drives on_download_event by hand against a headless app. What comes out is gathered in three
// places: page events in events_, toasts in the operations of windows_, and system notifications
// in notifications_->shown.
class DownloadNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Builder builder;
    builder.plugin(notifications_);
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<Downloads>());
    // The app and the fixture share this one object, so a test can change focus or drop a window
    // after the app is built and the next notice sees it.
    builder.manage(std::shared_ptr<AppWindows>(windows_));
    framework::Context context;
    context.identifier = "app.velmor.test";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    // The main window starts without focus, the default of the fake's State, so a test that
    // expects a toast has to call set_focused first.
    windows_->add("main", "https://app.velmor.example/");
    app().listen(std::string(kDownloadEvent), [this](const framework::Json& payload) {
      // Payloads are kept as JSON text, which lets the tests compare whole events, key order
      // included, with plain strings.
      events_.push_back(framework::to_json_text(payload));
    });
  }

  framework::AppHandle app() { return app_->handle(); }
  // Reports the start of a download. The event is passed as an lvalue so that a changed
  // destination would show up in its path afterwards.
  void requested(const std::string& url, const std::string& path) {
    framework::DownloadEvent event{Kind::Requested, url, path, false};
    EXPECT_TRUE(on_download_event(app(), event));
    EXPECT_EQ(event.path, path);  // the destination is never changed
  }
  // Reports the end of a download. The URL is fixed and equals none that the tests request, so a
  // finish can be tied to its download only through the path or the order of requests.
  void finished(std::optional<std::string> path, bool success) {
    framework::DownloadEvent event{Kind::Finished, "https://files.example/x", std::move(path),
                                   success};
    EXPECT_TRUE(on_download_event(app(), event));
  }
  // Runs the event loop until at least the expected number of events has arrived or a second has
  // passed, then returns all of them. Too few or too many both fail the caller's comparison.
  Strings events(size_t expected) {
    framework::run_until([&] { return events_.size() >= expected; }, 1s);
    return events_;
  }
  // Picks the scripts sent to the main window out of the recorded operations. The prefix "main:
  // eval " is 11 characters long, so substr(11) leaves the bare script.
  Strings toasts() {
    Strings out;
    for (const auto& op : windows_->operations()) {
      if (op.starts_with("main: eval ")) out.push_back(op.substr(11));
    }
    return out;
  }

  std::shared_ptr<velmor::testing::FakeNotifications> notifications_ =
      std::make_shared<velmor::testing::FakeNotifications>();
  std::shared_ptr<testing::FakeAppWindows> windows_ = std::make_shared<testing::FakeAppWindows>();
  std::optional<framework::App> app_;
  Strings events_;
};

TEST_F(DownloadNotices, AFinishWithoutADownloadInProgressDoesNothing) {
  finished("/tmp/a.pdf", true);
  // The condition is never true, so the loop runs for the full 20 ms and an event sent by mistake
  // has time to arrive before the checks.
  framework::run_until([] { return false; }, 20ms);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(notifications_->shown.empty());
  EXPECT_TRUE(windows_->operations().empty());
}

TEST_F(DownloadNotices, FinishesFindTheirDownloadByPathElseTheOldest) {
  log::Capture logs;
  requested("https://files.example/a", "/dl/a.pdf");
  requested("https://files.example/b", "/dl/b.pdf");
  requested("https://files.example/c", "/dl/c.pdf");
  EXPECT_TRUE(logs.find("[download] files.example -> /dl/a.pdf"));
  finished("/dl/b.pdf", true);           // out of order, by its path
  finished(std::nullopt, true);          // no path: the oldest
  finished("/dl/elsewhere.pdf", false);  // an unknown path: the oldest left
  finished("/dl/c.pdf", true);           // nothing left
  // Four finishes give only three finished events. The downloads in progress go from a, b, c to a,
  // c, then to c, then to none, so the fourth finish has nothing to report.
  EXPECT_EQ(events(6),
            (Strings{R"({"state":"started"})", R"({"state":"started"})", R"({"state":"started"})",
                     R"({"state":"finished","saved":true})", R"({"state":"finished","saved":true})",
                     R"({"state":"finished","saved":false})"}));
  // The last entry names c.pdf and not elsewhere.pdf: the name comes from the download that was
  // matched, not from the path in the finish.
  EXPECT_EQ(notifications_->shown, (std::vector<std::pair<std::string, std::string>>{
                                       {"Downloaded", "b.pdf"},
                                       {"Downloaded", "a.pdf"},
                                       {"Download failed", "c.pdf"}}));
  EXPECT_TRUE(app().state<Downloads>().in_progress.lock()->empty());
  EXPECT_EQ(logs.count("[download] finished, saved: false (reported false)"), 1u);
}

TEST_F(DownloadNotices, AFailedDownloadIsReportedFailedEvenWithAFileAtItsDestination) {
  testing::TempDir dir;
  const auto path = (dir / "report.pdf").string();
  // The file exists before the download starts, so its presence proves nothing about success; the
  // reported flag has to decide.
  testing::write_file(path, "an older file of the same name");
  requested("https://files.example/r", path);
  finished(path, false);
  EXPECT_EQ(events(2).back(), R"({"state":"finished","saved":false})");
  EXPECT_EQ(notifications_->shown.at(0).first, "Download failed");
}

// Checks the exact script for awkward names. The byte 0xFF is not valid UTF-8 and comes out as EF
// BF BD, the encoding of U+FFFD; a tab becomes the JSON escape \t; and the direction controls
// U+202E and U+2069 pass through unchanged. A path that ends in a slash has an empty file name, so
// the text stops after the colon and space.
TEST_F(DownloadNotices, AFocusedMainWindowShowsAToastWithTheNameEscaped) {
  windows_->set_focused("main", true);
  struct Case {
    std::string path;
    bool success;
    std::string script;
  };
  // The page receives the text, ": " and the file name as it is, written as
  // a JSON string; the page sets it in its toast.
  const std::vector<Case> cases = {
      {"/dl/a \"quoted\" \\ name.pdf", true,
       R"(window.showToast && window.showToast("Downloaded: a \"quoted\" \\ name.pdf", "success"))"},
      {"/dl/", false, R"(window.showToast && window.showToast("Download failed: ", "error"))"},
      {"/dl/bad\xff.pdf", true,
       "window.showToast && window.showToast(\"Downloaded: bad\xEF\xBF\xBD.pdf\", \"success\")"},
      {"/dl/invoice\u202Efdp.scr", false,
       "window.showToast && window.showToast(\"Download failed: invoice\u202Efdp.scr\", "
       "\"error\")"},
      {"/dl/tab\there\u2069.txt", true,
       R"(window.showToast && window.showToast("Downloaded: tab\there)"
       "\u2069.txt\", \"success\")"},
  };
  for (const auto& c : cases) {
    // Drops the previous case's operations, so toasts() holds just the one script of this case.
    // The window and its focus stay.
    windows_->clear();
    requested("https://files.example/", c.path);
    finished(c.path, c.success);
    EXPECT_EQ(toasts(), Strings{c.script}) << c.path;
  }
  EXPECT_TRUE(notifications_->shown.empty());
}

TEST_F(DownloadNotices, WithoutAFocusedMainWindowTheNoticeIsASystemNotification) {
  log::Capture logs;
  windows_->set_focused("main", false);
  requested("https://files.example/", "/dl/");
  finished("/dl/", true);
  // From here on is_focused answers nullopt instead of false, and the notice must take the same
  // way out.
  windows_->destroy("main");  // no main window to ask
  requested("https://files.example/", "/dl/");
  finished("/dl/", true);
  // The notification server shows the name under its real name, without the
  // controls that would turn it around.
  requested("https://files.example/", "/dl/invoice\u202Efdp.scr");
  finished("/dl/invoice\u202Efdp.scr", false);
  EXPECT_EQ(notifications_->shown,
            (std::vector<std::pair<std::string, std::string>>{
                {"Downloaded", ""}, {"Downloaded", ""}, {"Download failed", "invoicefdp.scr"}}));
  // Makes the fake report an error, which should end up in the log and not fail the download
  // event.
  notifications_->error = "no notification server";
  requested("https://files.example/", "/dl/x");
  finished("/dl/x", true);
  EXPECT_TRUE(logs.find("[download] notification: no notification server"));
  // The operations were never cleared in this test, so this covers all four downloads.
  EXPECT_TRUE(toasts().empty());
}

TEST_F(DownloadNotices, AToastThatCannotReachThePageBecomesASystemNotification) {
  // The notification titles below are expected in Korean, so the language must be set before the
  // finishes.
  app().state<AppState>().settings.lock()->lang = "ko";
  windows_->set_focused("main", true);
  // Scripts are still recorded, but eval returns false, which is the signal to fall back to a
  // notification.
  windows_->set_pages_gone(true);
  requested("https://files.example/", "/dl/minutes.pdf");
  finished("/dl/minutes.pdf", true);
  requested("https://files.example/", "/dl/slides.pdf");
  finished("/dl/slides.pdf", false);
  EXPECT_EQ(toasts().size(), 2u);  // both were tried in the page first
  EXPECT_EQ(notifications_->shown,
            (std::vector<std::pair<std::string, std::string>>{
                {"다운로드했습니다", "minutes.pdf"},
                {"다운로드에 실패했습니다", "slides.pdf"}}));
}

}  // namespace
}  // namespace velmor::app
