#include "audio-utils/playback.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/eventually.hpp"
#include "support/pulse_test_env.hpp"

namespace velmor::audio {
namespace {

using testing::shell;

class PlaybackOnPulse : public testing::PulseTestEnv {};

int our_sink_inputs() {
  std::string props = shell("pactl list sink-inputs | grep 'application.process.id = \"" +
                            std::to_string(getpid()) + "\"' | wc -l");
  return std::stoi(props);
}

TEST_F(PlaybackOnPulse, SilencePlaysOnTheDefaultOutputUntilStopped) {
  auto [stop_tx, stop_rx] = make_channel<StopPlayback>();
  std::thread playback(
      [rx = std::move(stop_rx)]() mutable { playback_thread_main(std::move(rx)); });
  EXPECT_TRUE(testing::eventually([] { return our_sink_inputs() == 1; }, std::chrono::seconds(2),
                                  std::chrono::milliseconds(20)));
  EXPECT_NE(shell("pactl list sink-inputs short").find("float32le 2ch 48000Hz"), std::string::npos);
  stop_tx.send(StopPlayback{});
  playback.join();
  EXPECT_EQ(our_sink_inputs(), 0);
}

}  // namespace
}  // namespace velmor::audio
