// A recording as the slot keeps it, without a capture behind it.
#pragma once

#include <cstdint>
#include <memory>

#include "velmor-audio/active_recording.hpp"

namespace velmor::app::testing {

inline std::unique_ptr<audio_plugin::ActiveRecording> stored_recording(uint64_t started_ms = 1,
                                                                       Instant started_at = {}) {
  return std::make_unique<audio_plugin::ActiveRecording>(
      "Test Mic", audio_plugin::RecordingStart{started_ms, started_at});
}

}  // namespace velmor::app::testing
