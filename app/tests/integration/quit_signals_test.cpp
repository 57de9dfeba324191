// A desktop session that logs out sends SIGTERM, a closing terminal SIGHUP,
// a user at the terminal SIGINT: each takes the road of the tray's Quit, so
// a note being recorded is ended and its backups closed, and the program
// exits with status 0 within the quit limits, whenever in its life the
// signal comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/recovery/note_end.hpp"
#include "app/state.hpp"
#include "framework/event_loop.hpp"
#include "integration/running_program.hpp"
#include "launch_screen.hpp"
#include "page_driver.hpp"
#include "unit/test_support.hpp"
#include "util/testing/eventually.hpp"
#include "wav_reader.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest a quit during a recording may take: the quit waiter's checks
// and its pause. Bounds below keep a wide margin on it for a loaded machine.
constexpr auto kQuitLimit = kQuitPolls * kQuitPoll + kQuitPause;

class QuitSignalsDuringRecording : public testing::ProgramOnTheTestServer,
                                   public ::testing::WithParamInterface<int> {};

std::string signal_name(int signal) {
  return std::string("SIG") + sigabbrev_np(signal);
}
std::string test_name(const ::testing::TestParamInfo<int>& info) {
  return signal_name(info.param);
}

std::string logged(const fs::path& home) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home / "state" / "Velmor" / "logs", ec)) {
    std::ifstream in(entry.path());
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Whether the WAV file is whole: its RIFF size and the size of its data
// chunk agree with what the file holds, and it holds samples.
bool wav_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  if (le32(bytes, 4) != bytes.size() - 8) return false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = le32(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0) return size > 0 && at + 8 + size == bytes.size();
    at += 8 + size + (size & 1);
  }
  return false;
}

std::vector<fs::path> wav_files(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".wav") found.push_back(entry.path());
  }
  return found;
}

// The program itself, started under a test's home, with nothing recording.
class QuitSignals : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  }
  // Starts the program and waits until its log holds `line`.
  void start_until_logged(std::string_view line) {
    program_.emplace(home_.path());
    ASSERT_TRUE(velmor::test_support::eventually(
        [&] { return logged(home_.path()).find(line) != std::string::npos; }, 40s));
  }
  // The program logged its quit by this test's signal.
  void expect_quit_logged() {
    const std::string log = logged(home_.path());
    EXPECT_NE(log.find("asked to quit by a signal"), std::string::npos) << log;
    EXPECT_NE(log.find("signal=\"" + signal_name(GetParam()) + "\""), std::string::npos);
  }

  app::testing::TempDir home_;
  std::optional<testing::RunningProgram> program_;
};

// The signal ends it with status 0 at once, through its own quit.
TEST_P(QuitSignals, EndTheProgramThroughItsQuitWithStatusZero) {
  const int signal = GetParam();
  // The quit is wired before the event loop runs; the detect thread is
  // started by the setup hook on the loop's first turn.
  ASSERT_NO_FATAL_FAILURE(start_until_logged("detect thread started"));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(program_->pid(), signal), 0);
  const std::optional<int> status =
      program_->wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(4 * kQuitLimit));
  ASSERT_TRUE(status.has_value()) << "still running";
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
  std::printf("ended %.2f s after %s\n", took.count(), signal_name(signal).c_str());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took, 2 * kQuitLimit);
  expect_quit_logged();
}

// Sent during the start, right after it is logged and long before the
// application is built (a logout during autostart): the signal waits for the
// event loop and quits through it, with status 0.
TEST_P(QuitSignals, SentDuringTheStartQuitOnceTheLoopRuns) {
  ASSERT_NO_FATAL_FAILURE(start_until_logged("Velmor started"));
  ASSERT_EQ(::kill(program_->pid(), GetParam()), 0);
  const std::optional<int> status = program_->wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 0) << "-1: ended by the signal";
  expect_quit_logged();
}

// A session that logs out may send its signal again and again: signals sent
// every few milliseconds from the first until the process has ended, its
// last steps after the application has gone included, never end it.
TEST_P(QuitSignals, RepeatedUntilTheProcessEndsLeaveItsStatusZero) {
  ASSERT_NO_FATAL_FAILURE(start_until_logged("detect thread started"));
  int sent = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (program_->running() && std::chrono::steady_clock::now() < until) {
    ::kill(program_->pid(), GetParam());  // an ended process is a zombie until it is reaped
    ++sent;
    std::this_thread::sleep_for(2ms);
  }
  const std::optional<int> status = program_->wait_exit(0ms);
  ASSERT_TRUE(status.has_value()) << "still running";
  std::printf("%d x %s\n", sent, signal_name(GetParam()).c_str());
  EXPECT_EQ(*status, 0) << "-1: ended by the signal";
  expect_quit_logged();
}

// During a recording that the page never ends: the note-end watchdog ends
// it, its backups are closed whole, and only then is the exit asked for,
// with status 0.
TEST_P(QuitSignalsDuringRecording, EndTheNoteAndCloseItsBackupsBeforeTheExit) {
  const int signal = GetParam();
  app::testing::TempDir config;
  app::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  testing::LaunchScreen program = testing::open_launch_screen();
  framework::App& app = program.app;
  QuitOnTerminationSignals signals;
  signals.attach(app.handle());

  ASSERT_TRUE(testing::record_from_page(program.main));
  ASSERT_TRUE(is_recording(app.handle().state<AppState>()));

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(::getpid(), signal), 0);
  ASSERT_TRUE(
      framework::run_until([&] { return app.handle().requested_exit().has_value(); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(4 * kQuitLimit)));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
  std::printf("exit asked for %.2f s after %s\n", took.count(), signal_name(signal).c_str());
  EXPECT_LT(took, 2 * kQuitLimit);
  EXPECT_EQ(*app.handle().requested_exit(), 0);
  EXPECT_FALSE(is_recording(app.handle().state<AppState>()));
  EXPECT_FALSE(native_stop_in_flight(app.handle()));

  const std::vector<fs::path> wavs = wav_files(config.path());
  std::set<std::string> names;
  for (const auto& wav : wavs) names.insert(wav.filename().string());
  EXPECT_TRUE(names.count("mic.wav") && names.count("room.wav")) << ::testing::PrintToString(names);
  for (const auto& wav : wavs) {
    EXPECT_TRUE(wav_whole(wav)) << wav;
    auto read = audio_plugin::testing::read_wav(wav);
    ASSERT_TRUE(read) << wav;
    EXPECT_FALSE(read->samples.empty()) << wav;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsDuringRecording,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP), test_name);

}  // namespace
}  // namespace velmor::app
