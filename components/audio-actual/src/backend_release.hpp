// Releasing a handle of the audio device layer. The layer may fail while it
// releases; that failure is contained and logged, and a thread that is
// already unwinding leaves the handle alone.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "util/log.hpp"

namespace velmor::audio {

template <class Handle>
void drop_audio_backend(Handle handle) {
  if (!handle) return;
  if (std::uncaught_exceptions() > 0) {
    // Unwinding already: releasing now could fail a second time.
    new Handle(std::move(handle));
    return;
  }
  try {
    handle->close();
  } catch (...) {
    log::error("audio_actual::mic", "audio_backend_drop_panicked");
  }
  // What is left of the handle is freed either way; its destructor does not fail.
  handle.reset();
}

}  // namespace velmor::audio
