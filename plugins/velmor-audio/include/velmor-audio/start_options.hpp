// What the start of a recording decides before it starts anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "system/environment.hpp"
#include "util/clock.hpp"
#include "velmor-audio/echo_engine.hpp"
#include "velmor-audio/echo_gate.hpp"

namespace velmor::audio_plugin {

struct StartOptions {
  std::optional<std::string> mic_device;  // exactly as the page gave it
  std::optional<std::filesystem::path> recording_dir;
  std::optional<std::filesystem::path> orvanti_lib;
  std::optional<std::filesystem::path> orvanti_model;
  GateConfig gate;
  bool echo_control = true;
  bool keep_raw_mic = false;
  EchoEngine engine = EchoEngine::Dtln;
};

// The settings a start reads.
struct StartSettings {
  uint32_t backup_days = 0;
  bool keep_raw_mic = false;
  std::string aec_engine;
};

// Prunes the recordings folder and names this recording's folder (when the
// application data folder is known), chooses the echo engine and reads the
// external library's paths. An absent echo_control means on.
StartOptions gather_start_options(const std::optional<std::filesystem::path>& app_data_dir,
                                  const StartSettings& settings, const system::EnvLookup& env,
                                  std::optional<std::string> mic_device,
                                  std::optional<bool> echo_control, SystemTime now);

}  // namespace velmor::audio_plugin
