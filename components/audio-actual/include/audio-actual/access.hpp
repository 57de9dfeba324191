// The one-shot access requests behind the page's permission requests. There
// is no consent prompt here: each request exercises its capture path once and
// answers whether it works, with the capture error's display text when not.
#pragma once

#include <memory>

#include "audio-actual/device_layer.hpp"
#include "audio-actual/loopback_layer.hpp"
#include "audio-utils/playback.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::audio {

// Opens and starts the default microphone, then stops it again.
Status request_mic_access(AudioDeviceLayer& layer, Clock& clock = system_clock());
Status request_mic_access();

// Starts the system-audio capture while an output plays silence, then stops
// both. The silence is told to stop on every path.
Status request_system_audio_access(std::shared_ptr<LoopbackLayer> loopback,
                                   std::shared_ptr<OutputLayer> output,
                                   Clock& clock = system_clock());
Status request_system_audio_access();

}  // namespace velmor::audio
