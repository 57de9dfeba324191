// What a finished recording reports, and the answers of the start and stop
// commands built from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

struct CaptureSummary {
  std::optional<std::filesystem::path> backup_dir;
  std::optional<std::string> last_error;
  double seconds = 0.0;
  uint64_t gate_blocks = 0;
  uint64_t gate_muted = 0;
};

// Samples per lane sent to the page, in seconds.
double seconds_of(uint64_t samples);

// Muted gate sub-blocks over all evaluated ones; 0 when the gate never ran.
double gated_share(const CaptureSummary& summary);

// The answer of audio_stop: {seconds, gated_share, backup_dir, error}, or
// null when no recording was running. Paths that are not valid UTF-8 are
// sent with U+FFFD in place of the bad bytes.
nlohmann::ordered_json stop_answer(const std::optional<CaptureSummary>& summary);

struct AudioStartAnswer {
  uint32_t sample_rate = kCaptureRateHz;
  uint8_t channels = kPageChannels;
  std::string mic_name;
};

nlohmann::ordered_json start_answer(const AudioStartAnswer& answer);

}  // namespace velmor::audio_plugin
