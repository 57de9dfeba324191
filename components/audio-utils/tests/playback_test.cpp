#include "audio-utils/playback.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fake_output_layer.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using testing::FakeOutputLayer;
using testing::output;

TEST(SkipOutputDevice, PassesOverNullDummyAndUndescribedDevices) {
  struct Case {
    OutputDevice device;
    bool skipped;
  } cases[] = {
      {output("alsa_output.pci"), false},
      {output("null"), true},
      {output(" null:0 "), true},
      {output("dummy,1"), true},
      {output("Null"), false},
      {output("nullish"), false},
      {output("x", std::string("dummy")), true},
      {[] {
         auto d = output("x", std::string("Speakers"));
         d.interface_name = "null";
         return d;
       }(),
       true},
      {[] {
         auto d = output("x");
         d.describable = false;
         return d;
       }(),
       true},
      {[] {
         auto d = output("x");
         d.is_render = false;
         return d;
       }(),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_output_device(c.device), c.skipped) << c.device.id;
}

TEST(PlaySilence, PlaysOnTheDefaultUntilStopped) {
  FakeOutputLayer layer;
  layer.default_id = "speakers";
  auto [stop_tx, stop_rx] = make_channel<StopPlayback>();
  stop_tx.send(StopPlayback{});  // sent while still opening: ends the playing state
  play_silence_on_output(std::move(stop_rx), layer);
  EXPECT_EQ(layer.log->get(), (std::vector<std::string>{"open speakers", "release speakers"}));
}

TEST(PlaySilence, FallsBackToTheFirstWorkingListedDevice) {
  FakeOutputLayer layer;
  layer.default_id = "broken";
  layer.failing_ids = {"broken", "also_broken"};
  layer.devices = std::vector<OutputDevice>{output("broken"), output("null"), output("also_broken"),
                                            output("working"), output("later")};
  auto [stop_tx, stop_rx] = make_channel<StopPlayback>();
  auto playing = std::async(std::launch::async, [&, rx = std::move(stop_rx)]() mutable {
    play_silence_on_output(std::move(rx), layer);
  });
  // Dropping the sender without a signal stops it as well.
  stop_tx.close();
  playing.get();
  EXPECT_EQ(layer.log->get(), (std::vector<std::string>{"open working", "release working"}));
}

TEST(PlaySilence, EndsAtOnceWhenNothingCanPlay) {
  log::Capture logs;
  FakeOutputLayer layer;
  auto [stop_tx, stop_rx] = make_channel<StopPlayback>();
  play_silence_on_output(std::move(stop_rx), layer);  // returns without waiting
  EXPECT_TRUE(layer.log->get().empty());
  EXPECT_EQ(stop_tx.send(StopPlayback{}), SendStatus::Closed);  // the late signal is ignored
  EXPECT_EQ(logs.count("error getting list of output devices"), 0u);

  layer.devices = fail("connection refused");
  auto [tx2, rx2] = make_channel<StopPlayback>();
  play_silence_on_output(std::move(rx2), layer);
  auto warn = logs.find("error getting list of output devices");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->level, log::Level::Warn);
  EXPECT_EQ(warn->target, "audio_utils::playback");
  EXPECT_EQ(warn->field("error"), "connection refused");
}

TEST(PlaySilence, StreamErrorsAreLoggedAndPlaybackGoesOn) {
  log::Capture logs;
  FakeOutputLayer layer;
  layer.default_id = "speakers";
  auto [stop_tx, stop_rx] = make_channel<StopPlayback>();
  auto playing = std::async(std::launch::async, [&, rx = std::move(stop_rx)]() mutable {
    play_silence_on_output(std::move(rx), layer);
  });
  while (layer.log->get().empty()) std::this_thread::yield();
  layer.last_error_callback("underrun");
  EXPECT_EQ(layer.log->get().size(), 1u);  // still playing
  stop_tx.send(StopPlayback{});
  playing.get();
  auto warn = logs.find("audio output stream error");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->field("error"), "underrun");
}

}  // namespace
}  // namespace velmor::audio
