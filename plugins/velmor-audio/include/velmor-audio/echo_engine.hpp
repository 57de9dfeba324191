// Which engine removes the far side's echo from the microphone: the built-in
// canceller of the capture stream, or an external library driven block by
// block by the capture loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/environment.hpp"
#include "util/result.hpp"

namespace velmor::audio_plugin {

enum class EchoEngine : uint8_t { Dtln = 0, Aec3 = 1, Orvanti14 = 2 };

// The engine's name in logs: "dtln", "aec3", "orvanti14".
std::string_view echo_engine_name(EchoEngine engine);

// Trims Unicode white space, lower-cases ASCII letters; "" and "dtln" give
// Dtln, "aec3" Aec3, "orvanti14" and "orvt14" Orvanti14, anything else none.
std::optional<EchoEngine> parse_echo_engine(std::string_view name);

// The engine a recording asks for: VELMOR_AEC_ENGINE when it is set and valid
// UTF-8 (an empty value counts as set and means Dtln), else the setting
// aec_engine; an unknown name means Dtln.
EchoEngine choose_echo_engine(const system::EnvLookup& env, std::string_view aec_engine_setting);

// The error for Aec3, which this build does not contain.
Error aec3_not_built_error();

// An external echo engine as the capture loop drives it.
class EchoProcessor {
 public:
  virtual ~EchoProcessor() = default;
  // The cleaned microphone: as many samples as the shorter input.
  virtual std::vector<float> process(std::span<const float> mic,
                                     std::span<const float> reference) = 0;
  // Forgets everything carried from block to block.
  virtual void reset() = 0;
};

// Where the external library and its model are: VELMOR_ORVANTI_LIB and
// VELMOR_ORVANTI_MODEL, each absent when unset or empty.
struct OrvantiPaths {
  std::optional<std::filesystem::path> lib;
  std::optional<std::filesystem::path> model;
};
OrvantiPaths orvanti_paths(const system::EnvLookup& env);

using OrvantiLoader =
    std::function<Result<std::unique_ptr<EchoProcessor>>(const OrvantiPaths& paths)>;

// What the start of a recording sets up for echo removal.
struct EchoSetup {
  std::unique_ptr<EchoProcessor> engine;  // the external engine, when loaded
  bool builtin_canceller = false;         // the capture stream's canceller runs
};

// Echo control off: nothing is loaded, nothing logged, no canceller runs.
// On: Dtln needs nothing; Aec3 fails; Orvanti14 loads the library. A failure
// is logged and the built-in canceller takes over.
EchoSetup prepare_echo_engine(EchoEngine engine, bool echo_control, const OrvantiPaths& paths,
                              const OrvantiLoader& load);

}  // namespace velmor::audio_plugin
