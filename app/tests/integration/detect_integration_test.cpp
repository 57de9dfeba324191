// The detect thread on the test audio server: real recording clients, one of
// them a program named like a meeting application.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/detect/detect_thread.hpp"
#include "support/eventually.hpp"
#include "support/pulse_test_env.hpp"
#include "support/recording_client.hpp"
#include "unit/detect_fixture.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using audio::testing::eventually;
using detect::testing::Recorder;
using testing::EndPrompt;
using testing::Prompt;
using testing::SaveCounter;
using testing::StartPrompt;

class DetectThreadOnPulse : public audio::testing::PulseTestEnv {
 protected:
  void SetUp() override {
    PulseTestEnv::SetUp();
    if (IsSkipped()) return;
    // A meeting application as far as detection can tell: its executable is
    // called zoom.
    std::filesystem::copy_file("/usr/bin/pacat", bin_.path() / "zoom");
    zoom_ = (bin_.path() / "zoom").string();

    auto [tx, rx] = make_channel<detect::MicEvent>();
    thread_ = std::thread([this, tx = std::move(tx), rx = std::move(rx)]() mutable {
      run_detect_thread(app_.handle(), std::move(tx), std::move(rx), detector_, stop_.get_token());
    });
    ASSERT_TRUE(eventually([&] { return scans_->load() >= 1; })) << "no seed scan";
  }
  void TearDown() override {
    if (thread_.joinable()) {
      stop_.request_stop();
      thread_.join();
    }
    PulseTestEnv::TearDown();
  }

  testing::DetectionApp app_;
  SaveCounter saves_{app_.folder()};
  testing::TempDir bin_;
  std::string zoom_;
  std::shared_ptr<std::atomic<int>> scans_ = std::make_shared<std::atomic<int>>(0);
  detect::MicDetector detector_{detect::testing::counted_system_scanner(scans_)};
  std::stop_source stop_;
  std::thread thread_;
};

TEST_F(DetectThreadOnPulse, AProgramNamedLikeATableEntryIsAMeeting) {
  Recorder meeting(zoom_, audio::testing::test_mic());
  ASSERT_TRUE(meeting.ok());
  EXPECT_EQ(app_.prompts().next(3s), Prompt(StartPrompt{"zoom", "Zoom"}));
  DetectRecord record = app_.record();
  EXPECT_EQ(record.active_apps, std::unordered_set<std::string>{"zoom"});
  EXPECT_EQ(record.generation, 1u);
  EXPECT_EQ(saves_.saves(), 0) << "a meeting application is not a recent microphone user";

  // Another program on the microphone is remembered, once.
  Recorder other("parecord", audio::testing::test_mic());
  ASSERT_TRUE(other.ok());
  int saved = 0;
  ASSERT_TRUE(eventually([&] { return (saved += saves_.saves()) > 0; }, 3s));
  EXPECT_EQ(app_.settings().recent_mic_apps, std::vector<std::string>{"pacat"});
  EXPECT_TRUE(app_.prompts().quiet());
  EXPECT_EQ(saved + saves_.saves(), 1);

  meeting.stop();
  other.stop();
  EXPECT_EQ(app_.prompts().next(3s), Prompt(EndPrompt{2}));
  EXPECT_TRUE(app_.record().active_apps.empty());
}

}  // namespace
}  // namespace velmor::app
