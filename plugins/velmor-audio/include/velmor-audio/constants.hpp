// The shape of what a recording captures and streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio-actual/source.hpp"

namespace velmor::audio_plugin {

// Every lane is captured, gated, streamed and backed up at the capture rate,
// in blocks of one capture chunk per lane.
using audio::kCaptureChunkSamples;
using audio::kCaptureRateHz;
// The page receives the cleaned microphone and the room, interleaved.
inline constexpr uint8_t kPageChannels = 2;

// Log targets of recording control.
inline constexpr const char* kLogTarget = "velmor_audio";
inline constexpr const char* kLogTargetDevices = "velmor_audio::devices";

}  // namespace velmor::audio_plugin
