/*
 * Turns a CaptureError into text in two forms: format_capture_error gives a message chosen by
 * kind, while debug_text starts from the kind's name and adds the reason when there is one.
 */
#include "audio-actual/capture_error.hpp"

#include "util/debug_text.hpp"

namespace velmor::audio {

// The views point at string literals, so they stay valid for the whole program.
std::string_view capture_error_name(CaptureErrorKind kind) {
  switch (kind) {
    case CaptureErrorKind::NoInputDevice:
      return "NoInputDevice";
    case CaptureErrorKind::MicOpenFailed:
      return "MicOpenFailed";
    case CaptureErrorKind::MicStreamSetupFailed:
      return "MicStreamSetupFailed";
    case CaptureErrorKind::MicInitFailed:
      return "MicInitFailed";
    case CaptureErrorKind::SpeakerStreamSetupFailed:
      return "SpeakerStreamSetupFailed";
    case CaptureErrorKind::SpeakerInitFailed:
      return "SpeakerInitFailed";
    case CaptureErrorKind::MicResampleFailed:
      return "MicResampleFailed";
    case CaptureErrorKind::SpeakerResampleFailed:
      return "SpeakerResampleFailed";
    case CaptureErrorKind::MicStreamEnded:
      return "MicStreamEnded";
    case CaptureErrorKind::SpeakerStreamEnded:
      return "SpeakerStreamEnded";
  }
  // Reached only by a value outside the listed kinds; with no default case, compilers can warn
  // when a new enumerator is not handled.
  return "Unknown";
}

// Only the two init failures include the reason; for the other kinds it is left out even if set.
// MicInitFailed with the reason "channel closed" gives "microphone capture initialization failed:
// channel closed".
std::string format_capture_error(const CaptureError& error) {
  switch (error.kind) {
    case CaptureErrorKind::NoInputDevice:
      return "no input device found";
    case CaptureErrorKind::MicOpenFailed:
      return "mic_open_failed";
    case CaptureErrorKind::MicStreamSetupFailed:
      return "mic_stream_setup_failed";
    case CaptureErrorKind::MicInitFailed:
      return "microphone capture initialization failed: " + error.reason;
    case CaptureErrorKind::SpeakerStreamSetupFailed:
      return "speaker_stream_setup_failed";
    case CaptureErrorKind::SpeakerInitFailed:
      return "system audio capture initialization failed: " + error.reason;
    case CaptureErrorKind::MicResampleFailed:
      return "mic_resample_failed";
    case CaptureErrorKind::SpeakerResampleFailed:
      return "speaker_resample_failed";
    case CaptureErrorKind::MicStreamEnded:
      return "mic_stream_ended";
    case CaptureErrorKind::SpeakerStreamEnded:
      return "speaker_stream_ended";
  }
  // A kind not listed above yields an empty message, whereas capture_error_name yields "Unknown".
  return {};
}

std::string debug_text(const CaptureError& error) {
  std::string name(capture_error_name(error.kind));
  return error.has_reason() ? dbg::tuple(name, dbg::quoted(error.reason)) : name;
}

}  // namespace velmor::audio
