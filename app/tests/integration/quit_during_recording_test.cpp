// Quit while the page records a note it never ends: the note-end watchdog
// stops the recording, and the event loop is asked to exit only once nothing
// of the recording runs any more, no thread and no connection to the audio
// server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/actions/page_actions.hpp"
#include "app/state.hpp"
#include "framework/event_loop.hpp"
#include "launch_screen.hpp"
#include "unit/test_support.hpp"
#include "util/late_threads.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;

// The names of this process's threads that belong to a recording.
std::vector<std::string> recording_threads() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("velmor-capture") || name.starts_with("audio-capture")) {
      names.push_back(name);
    }
  }
  return names;
}

// How many connections this process holds on the test server under the
// names a recording's capture uses.
size_t capture_connections() {
  const std::string listing = audio::testing::shell("pactl list clients");
  const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  size_t n = 0;
  size_t at = 0;
  while ((at = listing.find("Client #", at)) != std::string::npos) {
    const size_t next = listing.find("Client #", at + 1);
    const std::string block = listing.substr(at, next == std::string::npos ? next : next - at);
    if (block.find(pid) != std::string::npos &&
        (block.find("\"Velmor microphone\"") != std::string::npos ||
         block.find("\"Velmor system audio\"") != std::string::npos)) {
      ++n;
    }
    at = next;
  }
  return n;
}

class QuitDuringRecording : public testing::ProgramOnTheTestServer {};

TEST_F(QuitDuringRecording, TheExitWaitsUntilEveryThreadOfTheRecordingHasEnded) {
  app::testing::TempDir config;
  app::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  testing::LaunchScreen program = testing::open_launch_screen();
  framework::App& app = program.app;
  framework::Window& main = program.main;

  auto started = velmor::testing::eval(main, R"(
    window.__frames = 0;
    const channel = new window.__VELMOR__.Channel(() => { window.__frames += 1; });
    return await window.__VELMOR__.invoke("audio_start", {onFrame: channel});
  )");
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_TRUE(started->is_object()) << started->dump();
  ASSERT_TRUE(framework::run_until(
      [&] {
        auto n = velmor::testing::eval(main, "return window.__frames;");
        return n && *n != 0;
      },
      std::chrono::seconds(20)));
  EXPECT_FALSE(recording_threads().empty());
  EXPECT_EQ(capture_connections(), 2u);

  // The launch screen does not end the note: the watchdog does, 6 s on.
  quit_app(app.handle());
  ASSERT_TRUE(framework::run_until([&] { return app.handle().requested_exit().has_value(); },
                                   std::chrono::seconds(20)));
  EXPECT_FALSE(is_recording(app.handle().state<AppState>()));
  EXPECT_EQ(recording_threads(), std::vector<std::string>{});
  EXPECT_TRUE(late_threads().running().empty());
  // The server hears of closed connections a moment later.
  EXPECT_TRUE(velmor::test_support::eventually([] { return capture_connections() == 0; }));
}

}  // namespace
}  // namespace velmor::app
