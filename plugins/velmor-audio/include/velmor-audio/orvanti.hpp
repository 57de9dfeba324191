// The external voice-enhancement library Orvanti: loaded by path for one
// recording, its model file checked against a built-in digest.
#pragma once

#include <memory>
#include <string_view>

#include "util/result.hpp"
#include "velmor-audio/echo_engine.hpp"

namespace velmor::audio_plugin {

// SHA-256, in lower-case hexadecimal, of the one model file accepted.
extern const std::string_view kOrvantiModelSha256;

// Checks the model's digest, loads the library, binds its ten functions and
// opens an engine on the model; the engine must run at 16 kHz. Every failure
// leaves no library loaded.
Result<std::unique_ptr<EchoProcessor>> load_orvanti(
    const OrvantiPaths& paths, std::string_view expected_sha256 = kOrvantiModelSha256);

}  // namespace velmor::audio_plugin
