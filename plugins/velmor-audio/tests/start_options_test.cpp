/*
 * Checks how gather_start_options turns the application data folder, page settings, environment,
 * microphone name, echo choice and a given time into one set of options. The first test works on
 * disk, because the call prunes old recordings before it names the new folder; the others pass no
 * data folder. A fixed environment and kNow keep the machine's own variables and clock out of the
 * results.
 */
#include "velmor-audio/start_options.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "system/environment.hpp"
#include "temp_dir.hpp"

namespace velmor::audio_plugin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system::fixed_environment;
using testing::TempDir;

const SystemTime kNow{1'700'000'000s};

TEST(StartOptions, PrunesThenNamesAFreshFolderForThisStart) {
  TempDir tmp;
  const fs::path recordings = tmp.path() / "recordings";
  const fs::path old = recordings / "1690000000";
  fs::create_directories(old);
  // Access time, then modification time: 10,000,000 s before kNow is over 115 days, well past the
  // seven kept.
  const timespec long_ago[2] = {{1'690'000'000, 0}, {1'690'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), long_ago, 0), 0);
  // Its modification time comes from the real clock, later than kNow, so pruning leaves it and its
  // name stays taken.
  fs::create_directories(recordings / "1700000000");  // a start earlier this second

  StartSettings settings;
  settings.backup_days = 7;
  const auto options = gather_start_options(tmp.path(), settings, fixed_environment({}),
                                            std::nullopt, std::nullopt, kNow);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(options.recording_dir, recordings / "1700000000-2");
  EXPECT_FALSE(fs::exists(*options.recording_dir)) << "created only with the backups";
}

TEST(StartOptions, WithoutAnApplicationDataFolderThereIsNoRecordingFolder) {
  const auto options = gather_start_options(std::nullopt, {}, fixed_environment({}), std::nullopt,
                                            std::nullopt, kNow);
  EXPECT_FALSE(options.recording_dir);
}

TEST(StartOptions, TakesThePageSettingsAndEnvironmentChoices) {
  const auto env = fixed_environment({{"VELMOR_AEC_ENGINE", " ORVT14 "},
                                      {"VELMOR_ORVANTI_LIB", "/opt/orvanti/lib.so"},
                                      {"VELMOR_ORVANTI_MODEL", ""}});
  struct Case {
    std::optional<bool> echo_control;
    bool expected;
  };
  // An echo choice that is not given counts as on; only an explicit false turns it off.
  for (const auto& c : {Case{std::nullopt, true}, Case{true, true}, Case{false, false}}) {
    const auto options =
        gather_start_options(std::nullopt, {.keep_raw_mic = true, .aec_engine = "aec3"}, env,
                             std::string("USB Mic"), c.echo_control, kNow);
    EXPECT_EQ(options.echo_control, c.expected);
    // The environment's engine wins over the page's aec3, despite the blanks around its value.
    EXPECT_EQ(options.engine, EchoEngine::Orvanti14);
    EXPECT_EQ(options.orvanti_lib, fs::path("/opt/orvanti/lib.so"));
    EXPECT_FALSE(options.orvanti_model);
    EXPECT_TRUE(options.keep_raw_mic);
    EXPECT_EQ(options.mic_device, "USB Mic");
  }
}

}  // namespace
}  // namespace velmor::audio_plugin
