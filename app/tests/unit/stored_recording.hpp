// A recording as the slot keeps it, without a capture behind it.
#pragma once

#include <cstdint>
#include <memory>

#include "velmor-audio/active_recording.hpp"

namespace velmor::app::testing {

inline std::unique_ptr<audio_plugin::ActiveRecording> stored_recording(uint64_t started_ms = 1) {
  return std::make_unique<audio_plugin::ActiveRecording>("Test Mic", started_ms);
}

}  // namespace velmor::app::testing
