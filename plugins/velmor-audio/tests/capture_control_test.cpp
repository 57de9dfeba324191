/*
 * Pins the one-byte encoding of the control messages: 0, 1 and 2 carry the optional headphone flag
 * in both directions, while 3, the room widening, decodes to no flag, as the unknown output does.
 */
#include "velmor-audio/capture_control.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmor::audio_plugin
