/*
 * Packs two float channels into interleaved 16-bit little-endian samples, cut to the shorter
 * channel.
 */
#include "velmor-audio/pcm.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::audio_plugin {

int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  // The cast cuts towards zero: 0.5 becomes 16383. Full scale is symmetric, so -1 gives -32767.
  return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

std::vector<uint8_t> encode_page_frame(std::span<const float> cleaned, std::span<const float> room,
                                       std::vector<float>& interleave) {
  const size_t k = std::min(cleaned.size(), room.size());
  // The caller's buffer is refilled on each call, which lets its capacity be reused.
  interleave.clear();
  for (size_t i = 0; i < k; ++i) {
    interleave.push_back(cleaned[i]);
    interleave.push_back(room[i]);
  }
  std::vector<uint8_t> bytes(interleave.size() * 2);
  for (size_t i = 0; i < interleave.size(); ++i) {
    const auto v = static_cast<uint16_t>(to_pcm16(interleave[i]));
    bytes[2 * i] = static_cast<uint8_t>(v & 0xff);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return bytes;
}

}  // namespace velmor::audio_plugin
