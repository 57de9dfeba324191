/*
 * Pins down the conversion of float samples to 16-bit values and their packing into the bytes of a
 * page frame.
 */
#include "velmor-audio/pcm.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmor::audio_plugin {
namespace {

TEST(Pcm16, ClampsScalesAndTruncatesTowardZero) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int16_t out;
  };
  // The scale is 32767 on both sides, so -32768 does not occur. 0.99999 gives 32766.67 and -0.5
  // gives -16383.5; both lose their fraction. NaN becomes silence.
  const Case cases[] = {
      {1.5f, 32767},   {-1.5f, -32767},   {1.0f, 32767},
      {-1.0f, -32767}, {0.99999f, 32766}, {0.0f, 0},
      {-0.5f, -16383}, {0.5f, 16383},     {-1e-6f, 0},
      {inf, 32767},    {-inf, -32767},    {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

TEST(PageFrame, InterleavesCleanedThenRoomAsLittleEndianPairs) {
  std::vector<float> scratch;
  const std::vector<float> cleaned = {1.0f, -1.0f, 0.5f};
  const std::vector<float> room = {-1.5f, std::numeric_limits<float>::quiet_NaN()};
  // The third cleaned sample has no partner and is dropped. -1.5 clamps to -32767, which is 0x8001
  // and goes out as 01 80.
  const auto bytes = encode_page_frame(cleaned, room, scratch);
  // k = 2: the room is shorter; values c0 r0 c1 r1.
  const std::vector<uint8_t> expected = {0xff, 0x7f, 0x01, 0x80, 0x01, 0x80, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);

  // The scratch buffer is reused, never carried over.
  const auto again = encode_page_frame(std::vector<float>{0.5f}, std::vector<float>{0.5f}, scratch);
  // 0.5 becomes 16383, or 0x3fff; four bytes show that the earlier four values are gone.
  EXPECT_EQ(again, (std::vector<uint8_t>{0xff, 0x3f, 0xff, 0x3f}));
  EXPECT_TRUE(encode_page_frame({}, room, scratch).empty());
}

TEST(PageFrame, AFullBlockCarries3840Values) {
  std::vector<float> scratch;
  const std::vector<float> block(1920, 0.25f);
  EXPECT_EQ(encode_page_frame(block, block, scratch).size(), 3840u * 2);
}

}  // namespace
}  // namespace velmor::audio_plugin
