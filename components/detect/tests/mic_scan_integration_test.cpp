// The microphone detector on the test environment's audio server, with real
// recording clients.
#include <gtest/gtest.h>

#include <filesystem>

#include "detect/mic_detector.hpp"
#include "printers.hpp"
#include "support/eventually.hpp"
#include "support/pulse_test_env.hpp"
#include "support/recording_client.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor::detect {
namespace {

using namespace std::chrono_literals;
using audio::testing::eventually;
using audio::testing::shell;
using testing::Recorder;

class MicDetectorOnPulse : public audio::testing::PulseTestEnv {
 protected:
  void SetUp() override {
    PulseTestEnv::SetUp();
    if (IsSkipped()) return;
    start_mic_detector(detector_, std::make_shared<std::function<void(MicEvent)>>(
                                      [tx = tx_](MicEvent e) mutable { tx.send(std::move(e)); }));
    ASSERT_TRUE(eventually([&] { return scans_->load() >= 1; })) << "no seed scan";
  }
  void TearDown() override {
    stop_mic_detector(detector_);
    // A test that stopped the server leaves it running again for the next.
    if (std::getenv("VELMOR_TEST_ENV")) test_env("audio-start");
    PulseTestEnv::TearDown();
  }
  // The next report within `limit`, if any.
  std::optional<MicEvent> next(std::chrono::milliseconds limit) {
    std::optional<MicEvent> e;
    rx_.recv_for(e, limit);
    return e;
  }
  static void test_env(const std::string& command) {
    shell(std::string(VELMOR_SOURCE_DIR) + "/scripts/test-env " + command + " 2>&1");
  }

  std::pair<Sender<MicEvent>, Receiver<MicEvent>> channel_ = make_channel<MicEvent>();
  Sender<MicEvent>& tx_ = channel_.first;
  Receiver<MicEvent>& rx_ = channel_.second;
  std::shared_ptr<std::atomic<int>> scans_ = std::make_shared<std::atomic<int>>(0);
  MicDetector detector_{testing::counted_system_scanner(scans_)};
};

TEST_F(MicDetectorOnPulse, ARecordingClientAppearsAndLeaves) {
  // parecord is pacat by another name: the executable names the application.
  Recorder recorder("parecord", audio::testing::test_mic());
  ASSERT_TRUE(recorder.ok());
  auto started = next(1500ms);
  ASSERT_TRUE(started) << "no report within 1.5 s";
  EXPECT_EQ(*started, MicEvent::started({{"pacat", "pacat"}}));

  recorder.stop();
  auto stopped = next(2500ms);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, MicEvent::stopped({{"pacat", "pacat"}}));
}

// A program in a pid namespace of its own, as a Flatpak sandbox runs it,
// tells the server its number there: 1, which here is another process. It
// is named by its own process (the Flatpak id in its environment), never by
// the process that has its number here, and not left out either.
TEST_F(MicDetectorOnPulse, AProgramInItsOwnPidNamespaceIsNamedByItsOwnProcess) {
  const auto launcher = testing::own_pid_namespace();
  if (!launcher) GTEST_SKIP() << "this machine allows no pid namespace of our own";
  test_support::TempDir bin;
  const auto program = bin.path() / "sandboxed-app";
  std::filesystem::copy_file("/usr/bin/pacat", program);
  Recorder recorder(program.string(), audio::testing::test_mic(), {}, {"FLATPAK_ID=us.zoom.Zoom"},
                    *launcher);
  ASSERT_TRUE(recorder.ok());
  auto started = next(3000ms);
  ASSERT_TRUE(started) << "no report within 3 s";
  EXPECT_EQ(*started, MicEvent::started({{"us.zoom.zoom", "us.zoom.Zoom"}}));

  recorder.stop();
  EXPECT_EQ(next(3000ms), MicEvent::stopped({{"us.zoom.zoom", "us.zoom.Zoom"}}));
}

// PipeWire's PulseAudio service tells each stream's peer process
// (pipewire.sec.pid) from the connection; on a PulseAudio server, as here, a
// client writes it itself. Then it names the stream only as the number the
// stream gives does: by a process that runs the stream's executable. A
// recorder names a second one (which only records an output's monitor) so.
TEST_F(MicDetectorOnPulse, APeerProcessTheClientWroteNamesTheStreamOnlyWhenItRunsItsExecutable) {
  if (shell("pactl info 2>/dev/null").find("PipeWire") != std::string::npos) {
    GTEST_SKIP() << "the test server is PipeWire's, which sets the peer itself";
  }
  test_support::TempDir bin;
  const auto other = bin.path() / "other-program";
  std::filesystem::copy_file("/usr/bin/pacat", other);
  struct Case {
    std::string peer_program;
    std::vector<InstalledApp> apps;
  } cases[] = {
      {"parecord", {{"org.example.peer", "org.example.Peer"}}},  // pacat, as the recorder
      {other.string(), {{"pacat", "pacat"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer_program);
    Recorder peer(c.peer_program, audio::testing::test_speaker() + ".monitor", {},
                  {"FLATPAK_ID=org.example.Peer"});
    ASSERT_TRUE(peer.ok());
    Recorder recorder("parecord", audio::testing::test_mic(),
                      {"--property=pipewire.sec.pid=" + std::to_string(peer.pid())});
    ASSERT_TRUE(recorder.ok());
    auto started = next(3000ms);
    ASSERT_TRUE(started) << "no report within 3 s";
    EXPECT_EQ(*started, MicEvent::started(c.apps));
    recorder.stop();
    EXPECT_EQ(next(3000ms), MicEvent::stopped(c.apps));
  }
}

TEST_F(MicDetectorOnPulse, RecordingAnOutputsMonitorIsNoMicrophoneUse) {
  Recorder recorder("parecord", audio::testing::test_speaker() + ".monitor");
  ASSERT_TRUE(recorder.ok());
  EXPECT_FALSE(next(2500ms));
}

TEST_F(MicDetectorOnPulse, NothingIsReportedWhileTheServerIsDownAndDetectionRecoversAfter) {
  auto first = std::make_unique<Recorder>("parecord", audio::testing::test_mic());
  ASSERT_TRUE(first->ok());
  ASSERT_EQ(next(1500ms), MicEvent::started({{"pacat", "pacat"}}));

  // The recording client goes with the server; while the server is down no
  // scan succeeds, so nothing is reported.
  test_env("audio-stop");
  EXPECT_FALSE(next(3000ms));
  first.reset();

  test_env("audio-start");
  ASSERT_TRUE(eventually([] { return !shell("pactl info 2>/dev/null").empty(); }));
  auto gone = next(3000ms);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, MicEvent::stopped({{"pacat", "pacat"}}));

  Recorder second("parecord", audio::testing::test_mic());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(next(1500ms), MicEvent::started({{"pacat", "pacat"}}));
}

}  // namespace
}  // namespace velmor::detect
