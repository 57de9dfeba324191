// Stage windows on a test display split into two monitors, the screen
// watcher noticing a third one, and the shareable window list and the frame
// feed's end with windows of another program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/commands/registry.hpp"
#include "app/feed.hpp"
#include "app/stage/screens.hpp"
#include "app/stages.hpp"
#include "app/state.hpp"
#include "framework/event_loop.hpp"
#include "framework/json.hpp"
#include "page_driver.hpp"
#include "unit/dispatcher_support.hpp"
#include "x11_capture.hpp"

extern char** environ;

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using framework::Json;

const std::string kStagePage = "https://app.velmor.localhost/events/e1/stage";

// Runs a program with `args` and answers its standard output (first line).
std::string run_tool(const std::vector<std::string>& args) {
  std::string command;
  for (const auto& a : args) command += "'" + a + "' ";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Two monitors side by side on the one 1920 x 1080 screen of the test
// display, the left one primary unless asked otherwise (a plain X server
// has no primary monitor); the screen's own monitor comes back at the end.
class TwoMonitors {
 public:
  explicit TwoMonitors(bool left_primary = true) {
    run_tool({"xrandr", "--setmonitor", left_primary ? "*VL-LEFT" : "VL-LEFT",
              "960/254x1080/286+0+0", "screen"});
    run_tool({"xrandr", "--setmonitor", "VL-RIGHT", "960/254x1080/286+960+0", "none"});
  }
  ~TwoMonitors() {
    for (const char* name : {"VL-THIRD", "VL-RIGHT", "VL-LEFT"}) {
      run_tool({"xrandr", "--delmonitor", name});
    }
  }
};

// Another program's window: xmessage with a title and size, given the
// _NET_WM_PID that Xt does not set itself.
class OtherProgramWindow {
 public:
  OtherProgramWindow(const std::string& title, const std::string& geometry) {
    std::vector<std::string> args = {"/usr/bin/xmessage", "-title", title,
                                     "-geometry",         geometry, "stage test window"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (id_ == 0 && std::chrono::steady_clock::now() < deadline) {
      const std::string found = run_tool({"xdotool", "search", "--name", "^" + title + "$"});
      if (!found.empty())
        id_ = static_cast<uint32_t>(std::stoul(found.substr(0, found.find('\n'))));
      std::this_thread::sleep_for(50ms);
    }
    if (id_) {
      run_tool({"xprop", "-id", std::to_string(id_), "-f", "_NET_WM_PID", "32c", "-set",
                "_NET_WM_PID", std::to_string(pid_)});
    }
  }
  ~OtherProgramWindow() { close(); }
  void close() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  uint32_t id() const { return id_; }

 private:
  pid_t pid_ = -1;
  uint32_t id_ = 0;
};

class StageOnTheTestDisplay : public commands::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
    setenv("VELMOR_URL", "https://app.velmor.localhost/", 1);
    monitors_.emplace();
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<Stages>());
    builder.manage(std::make_shared<Feed>());
    framework::Context context;
    context.identifier = "app.velmor.stage.test";
    context.ephemeral_web_data = true;
    auto app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app) << app.error().text;
    app_.emplace(std::move(*app));
    registry_ = commands::build_command_registry();
    for (std::string name : {"stage-screens", "stage-frame", "stage-frame-gone"}) {
      app_->handle().listen(name, [this, name](const Json& payload) {
        events_.emplace_back(name, framework::to_json_text(payload));
      });
    }
  }
  void TearDown() override {
    app_.reset();
    monitors_.reset();
    unsetenv("VELMOR_URL");
  }

  framework::AppHandle app() { return app_->handle(); }
  // "ok <json>" or "err <text>".
  std::string run(const std::string& command, Json args = Json::object()) {
    commands::testing::AnswerLog log;
    EXPECT_TRUE(call(app(), registry_, command, framework::Payload(std::move(args)), log));
    // Commands that run as tasks wait for the main thread's window work,
    // and answer from a runtime thread, which does not wake the main loop.
    until([&] { return !log.answers().empty(); }, 20s);
    auto answers = log.answers();
    if (answers.empty()) return "no answer";
    const auto& a = answers.front();
    return a.ok ? "ok " + framework::to_json_text(a.value) : "err " + a.value.get<std::string>();
  }
  // Turns the main loop until `done()` holds or `limit` has passed.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      framework::run_until(done, 50ms);
    }
    return done();
  }
  std::vector<std::pair<std::string, std::string>> events_of(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events_) {
      if (e.first == name) out.push_back(e);
    }
    return out;
  }

  static std::string describe(const std::optional<testing::FramedWindow>& w) {
    if (!w) return "no such window";
    return "content " + std::to_string(w->width) + "x" + std::to_string(w->height) + " at " +
           std::to_string(w->x) + "," + std::to_string(w->y) + ", frame right " +
           std::to_string(w->frame_right()) + " bottom " + std::to_string(w->frame_bottom());
  }
  // A picture of the whole screen beside the test's program, to look at.
  static void save_screen(const std::string& name) {
    auto shot = testing::capture_screen();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->save_png(std::string(VELMOR_TEST_OUTPUT_DIR) + "/" + name));
  }

  std::optional<TwoMonitors> monitors_;
  std::optional<framework::App> app_;
  std::shared_ptr<const commands::CommandRegistry> registry_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(StageOnTheTestDisplay, OpensPlacesSetsAsideAndClosesAStageWindow) {
  EXPECT_EQ(run("app_stage_screens"),
            R"(ok [{"key":"VL-LEFT@960x1080","name":"VL-LEFT","width":960,"height":1080,)"
            R"("primary":true,"console":false,"showing":false},)"
            R"({"key":"VL-RIGHT@960x1080","name":"VL-RIGHT","width":960,"height":1080,)"
            R"("primary":false,"console":false,"showing":false}])");

  ASSERT_EQ(run("app_stage_open", {{"key", "VL-RIGHT@960x1080"}, {"url", kStagePage}}), "ok null");
  auto stage = app().window("stage-VL-RIGHT-960x1080");
  ASSERT_TRUE(stage);
  // Full screen on the right monitor: its rectangle, whatever frame the
  // window manager would draw.
  auto on_right = [&] {
    auto at = stage->outer_position();
    auto size = stage->inner_size();
    return at && size && *at == framework::PhysicalPosition{960, 0} &&
           *size == framework::PhysicalSize{960, 1080};
  };
  EXPECT_TRUE(until(on_right, 10s))
      << stage->outer_position().value_or(framework::PhysicalPosition{}).x << ","
      << stage->inner_size().value_or(framework::PhysicalSize{}).width;
  // The window manager's state arrives after the placement.
  EXPECT_TRUE(until([&] { return stage->is_fullscreen(); }, 5s));
  ASSERT_TRUE(until([&] { return !events_of("stage-screens").empty(); }, 5s));
  EXPECT_THAT(events_of("stage-screens").back().second,
              ::testing::HasSubstr(R"("key":"VL-RIGHT@960x1080","name":"VL-RIGHT","width":960,)"
                                   R"("height":1080,"primary":false,"console":false,)"
                                   R"("showing":true)"));

  ASSERT_EQ(run("app_stage_aside", {{"key", "VL-RIGHT@960x1080"}}), "ok null");
  // The strip's frame, title bar and borders included, ends 20 from the
  // right and 30 from the bottom edge of the right monitor.
  std::optional<testing::FramedWindow> strip;
  auto set_aside = [&] {
    strip = testing::framed_window_of(getpid(), "Velmor LED");
    return !stage->is_fullscreen() && strip && strip->width == 460 && strip->height == 110 &&
           strip->top > 0 && strip->frame_right() == 1920 - 20 &&
           strip->frame_bottom() == 1080 - 30;
  };
  EXPECT_TRUE(until(set_aside, 10s)) << describe(strip);
  save_screen("stage-strip.png");

  ASSERT_EQ(run("app_stage_close", {{"key", "VL-RIGHT@960x1080"}}), "ok null");
  EXPECT_TRUE(until([&] { return !app().window("stage-VL-RIGHT-960x1080"); }, 5s));
  EXPECT_TRUE(app().state<Stages>().stage_windows.lock()->empty());
}

// The floating recorder's frame keeps 16 px off the bottom-right corner of
// the primary monitor, or, with none set, of the monitor holding the
// pointer; the window manager offers neither minimising nor maximising it.
TEST_F(StageOnTheTestDisplay, TheFloaterSitsInTheCornerOfItsMonitorFrameIncluded) {
  struct Case {
    bool left_primary;
    long right_edge;  // of the monitor the floater belongs on
    const char* picture;
  };
  for (const Case c :
       {Case{true, 960, "floater-primary.png"}, Case{false, 1920, "floater-no-primary.png"}}) {
    SCOPED_TRACE(c.picture);
    monitors_.reset();
    monitors_.emplace(c.left_primary);
    run_tool({"xdotool", "mousemove", "1400", "500"});  // on the right monitor
    ASSERT_EQ(run("app_recorder_open", {{"url", "https://app.velmor.localhost/recordings/r1"}}),
              "ok null");
    std::optional<testing::FramedWindow> floater;
    auto placed = [&] {
      floater = testing::framed_window_of(getpid(), "Velmor");
      return floater && floater->top > 0 && floater->frame_right() == c.right_edge - 16 &&
             floater->frame_bottom() == 1080 - 16;
    };
    EXPECT_TRUE(until(placed, 10s)) << describe(floater);
    save_screen(c.picture);
    ASSERT_TRUE(floater);
    EXPECT_THAT(floater->allowed_actions, ::testing::Contains("_NET_WM_ACTION_CLOSE"));
    for (const char* action : {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                               "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
      EXPECT_THAT(floater->allowed_actions, ::testing::Not(::testing::Contains(action)));
    }
    app().window("recorder")->destroy();
    ASSERT_TRUE(until([&] { return !app().window("recorder"); }, 5s));
  }
}

TEST_F(StageOnTheTestDisplay, TheScreenWatcherTellsThePageOfANewMonitor) {
  start_screen_watcher(app());
  // The first cycle reports the two monitors it finds.
  ASSERT_TRUE(until([&] { return events_of("stage-screens").size() == 1; }, 6s));
  run_tool({"xrandr", "--setmonitor", "VL-THIRD", "400/100x300/100+0+0", "none"});
  ASSERT_TRUE(until([&] { return events_of("stage-screens").size() == 2; }, 6s));
  const Json screens = Json::parse(events_of("stage-screens").back().second);
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_EQ(screens[0]["key"], "VL-LEFT@960x1080");
  EXPECT_EQ(screens[1]["key"], "VL-THIRD@400x300");
  EXPECT_EQ(screens[2]["key"], "VL-RIGHT@960x1080");
}

TEST_F(StageOnTheTestDisplay, ListsOtherProgramsWindowsAndFeedsOnlyThose) {
  OtherProgramWindow shared("stage test shared", "640x400+100+100");
  OtherProgramWindow small("stage test small", "200x100+300+300");
  ASSERT_NE(shared.id(), 0u);
  ASSERT_NE(small.id(), 0u);
  // A window of this program is never listed.
  auto own = framework::WindowBuilder("own", framework::WebviewUrl::local("index.html"))
                 .inner_size(800, 600)
                 .build(app());
  ASSERT_TRUE(own);

  const std::string listed = run("app_stage_windows");
  ASSERT_TRUE(listed.starts_with("ok ")) << listed;
  const Json windows = Json::parse(listed.substr(3));
  std::vector<uint32_t> ids;
  for (const auto& w : windows) ids.push_back(w["id"].get<uint32_t>());
  EXPECT_THAT(ids, ::testing::Contains(shared.id()));
  EXPECT_THAT(ids, ::testing::Not(::testing::Contains(small.id())));
  for (const auto& w : windows) {
    if (w["id"] != shared.id()) continue;
    EXPECT_EQ(w["app"], "xmessage");
    EXPECT_EQ(w["title"], "stage test shared");
    EXPECT_GE(w["width"].get<uint32_t>(), 640u);
    EXPECT_GE(w["height"].get<uint32_t>(), 400u);
  }
  for (const auto& w : windows) EXPECT_NE(w["title"], "own");

  EXPECT_EQ(run("app_stage_feed_start", {{"id", small.id()}}),
            "err this window was not offered for sharing");
}

// The picture of a "stage-frame": its JPEG's first bytes, and its size.
struct Frame {
  uint32_t id = 0;
  std::string magic;
  uint32_t width = 0;
  uint32_t height = 0;
};
Frame frame_of(const std::string& payload) {
  const Json frame = Json::parse(payload);
  gsize length = 0;
  guchar* jpeg = g_base64_decode(frame["jpeg"].get<std::string>().c_str(), &length);
  Frame out{frame["id"].get<uint32_t>(),
            std::string(reinterpret_cast<char*>(jpeg), std::min<gsize>(length, 3)),
            frame["width"].get<uint32_t>(), frame["height"].get<uint32_t>()};
  g_free(jpeg);
  return out;
}

TEST_F(StageOnTheTestDisplay, AnotherProgramsWindowIsFedWhileItChangesUntilItCloses) {
  OtherProgramWindow shared("stage test fed", "640x400+100+100");
  ASSERT_NE(shared.id(), 0u);
  ASSERT_TRUE(run("app_stage_windows").starts_with("ok "));
  ASSERT_EQ(run("app_stage_feed_start", {{"id", shared.id()}}), "ok null");
  ASSERT_TRUE(until([&] { return !events_of("stage-frame").empty(); }, 5s));
  Frame first = frame_of(events_of("stage-frame")[0].second);
  EXPECT_EQ(first.id, shared.id());
  EXPECT_EQ(first.magic, "\xFF\xD8\xFF");
  EXPECT_EQ(first.width, 640u);
  EXPECT_EQ(first.height, 400u);
  // A picture that does not change is not sent again.
  until([] { return false; }, 1000ms);
  EXPECT_EQ(events_of("stage-frame").size(), 1u);

  run_tool({"xdotool", "windowsize", std::to_string(shared.id()), "700", "450"});
  ASSERT_TRUE(until([&] { return events_of("stage-frame").size() >= 2; }, 5s));
  const Frame resized = frame_of(events_of("stage-frame").back().second);
  EXPECT_EQ(resized.width, 700u);
  EXPECT_EQ(resized.height, 450u);

  shared.close();
  ASSERT_TRUE(until([&] { return !events_of("stage-frame-gone").empty(); }, 5s));
  // Once, as the bare id.
  until([] { return false; }, 600ms);
  ASSERT_EQ(events_of("stage-frame-gone").size(), 1u);
  EXPECT_EQ(events_of("stage-frame-gone")[0].second, std::to_string(shared.id()));
}

TEST_F(StageOnTheTestDisplay, WindowsPastTheScreensEdgesAreFedNeverSilently) {
  // The test display's screen is 1920 x 1080.
  struct Case {
    std::string name;
    std::string geometry;
    // The frame's size; nothing: any width up to 1600.
    std::optional<std::pair<uint32_t, uint32_t>> size;
  };
  const std::vector<Case> cases = {
      {"partly off the screen", "800x600+1501+720", std::pair{800u, 600u}},
      {"wider than the screen", "2400x500+0+100", std::pair{1600u, 333u}},
      // Too large for an off-screen copy: what lies on the screen.
      {"far larger than the screen", "16384x16384+0+0", std::nullopt},
  };
  for (const auto& c : cases) {
    OtherProgramWindow window("stage test " + c.name, c.geometry);
    ASSERT_NE(window.id(), 0u) << c.name;
    ASSERT_TRUE(run("app_stage_windows").starts_with("ok ")) << c.name;
    events_.clear();
    ASSERT_EQ(run("app_stage_feed_start", {{"id", window.id()}}), "ok null") << c.name;
    const bool heard = until(
        [&] { return !events_of("stage-frame").empty() || !events_of("stage-frame-gone").empty(); },
        10s);
    ASSERT_TRUE(heard) << c.name << ": silence";
    ASSERT_FALSE(events_of("stage-frame").empty()) << c.name << ": gone";
    const Frame frame = frame_of(events_of("stage-frame").front().second);
    EXPECT_EQ(frame.id, window.id()) << c.name;
    EXPECT_EQ(frame.magic, "\xFF\xD8\xFF") << c.name;
    if (c.size) {
      EXPECT_EQ(frame.width, c.size->first) << c.name;
      EXPECT_EQ(frame.height, c.size->second) << c.name;
    } else {
      EXPECT_LE(frame.width, 1600u) << c.name;
      EXPECT_GT(frame.width, 0u) << c.name;
    }
    ASSERT_EQ(run("app_stage_feed_stop"), "ok null") << c.name;
  }
}

}  // namespace
}  // namespace velmor::app
