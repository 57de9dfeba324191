#include "velmor-audio/capture_control.hpp"

#include <gtest/gtest.h>

#include "util/log.hpp"

namespace velmor::audio_plugin {
namespace {

TEST(CaptureControlMessage, ByteValuesEncodeTheHeadphoneFlag) {
  struct Case {
    std::optional<bool> headphone;
    uint8_t byte;
  };
  for (const auto& c : {Case{false, 0}, Case{true, 1}, Case{std::nullopt, 2}}) {
    const auto message = output_changed(c.headphone);
    EXPECT_EQ(static_cast<uint8_t>(message), c.byte);
    EXPECT_EQ(headphone_of(message), c.headphone);
  }
  EXPECT_EQ(static_cast<uint8_t>(CaptureControl::WidenRoom), 3);
  EXPECT_EQ(headphone_of(CaptureControl::WidenRoom), std::nullopt);
}

TEST(CaptureControlSlot, WidenRoomReachesOnlyTheRegisteredRecording) {
  log::Capture logs;
  CaptureControlSlot slot;
  EXPECT_FALSE(slot.widen_room());
  EXPECT_EQ(logs.count("room lane: taking the whole machine for this note"), 0u);

  auto [tx, rx] = make_control_channel();
  slot.publish(7, tx);
  EXPECT_TRUE(slot.widen_room());
  EXPECT_TRUE(slot.widen_room());
  EXPECT_EQ(rx.try_recv(), CaptureControl::WidenRoom);
  EXPECT_EQ(rx.try_recv(), CaptureControl::WidenRoom);
  EXPECT_EQ(logs.count("room lane: taking the whole machine for this note"), 2u);

  // A late stop of an older recording leaves the newer sender in place.
  slot.clear(6);
  EXPECT_TRUE(slot.holds_sender());
  slot.clear(7);
  EXPECT_FALSE(slot.holds_sender());
  EXPECT_FALSE(slot.widen_room());
}

TEST(CaptureControlSlot, ASenderWhoseLoopEndedStillAnswersTrue) {
  CaptureControlSlot slot;
  auto [tx, rx] = make_control_channel();
  slot.publish(1, std::move(tx));
  rx.close();
  EXPECT_TRUE(slot.widen_room());
}

TEST(CaptureControlSlot, ReplacingOrClearingDropsTheHeldCopy) {
  CaptureControlSlot slot;
  auto [tx, rx] = make_control_channel();
  slot.publish(1, std::move(tx));
  std::optional<CaptureControl> out;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
  auto [tx2, rx2] = make_control_channel();
  slot.publish(2, std::move(tx2));
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Closed) << "the first channel lost its last sender";
  slot.clear(2);
  EXPECT_EQ(rx2.try_recv(out), RecvStatus::Closed);
}

}  // namespace
}  // namespace velmor::audio_plugin
