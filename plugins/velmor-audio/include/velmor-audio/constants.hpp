// The shape of what a recording captures and streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::audio_plugin {

// Every lane is captured, gated, streamed and backed up at this rate.
inline constexpr uint32_t CAPTURE_RATE_HZ = 16000;
// One capture block: 120 ms per lane.
inline constexpr size_t CAPTURE_BLOCK_SAMPLES = 1920;
// The page receives the cleaned microphone and the room, interleaved.
inline constexpr uint8_t PAGE_CHANNELS = 2;

// Log targets of recording control.
inline constexpr const char* LOG_TARGET = "velmor_audio";
inline constexpr const char* LOG_TARGET_DEVICES = "velmor_audio::devices";

}  // namespace velmor::audio_plugin
