// 16-bit PCM as the page and the WAV backups receive it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor::audio_plugin {

// Clamps to [-1, 1], scales by 32767 and truncates toward zero; NaN is 0.
// The scale keeps the two signs symmetric: -1.0 gives -32767, never -32768.
int16_t to_pcm16(float x);

// One page frame: k = min(len(cleaned), len(room)) sample pairs, cleaned
// microphone first, as 2·k little-endian signed 16-bit values (4·k bytes).
// `interleave` is scratch space the caller reuses from block to block.
std::vector<uint8_t> encode_page_frame(std::span<const float> cleaned, std::span<const float> room,
                                       std::vector<float>& interleave);

}  // namespace velmor::audio_plugin
