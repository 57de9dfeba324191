// The one error type of the capture side: what logs, lane-failure events and
// the page's access-request answers show.
#pragma once

#include <string>
#include <string_view>

namespace velmor::audio {

// In declared order; the two *InitFailed variants carry a reason.
enum class CaptureErrorKind {
  NoInputDevice,
  MicOpenFailed,
  MicStreamSetupFailed,
  MicInitFailed,
  SpeakerStreamSetupFailed,
  SpeakerInitFailed,
  MicResampleFailed,
  SpeakerResampleFailed,
  MicStreamEnded,
  SpeakerStreamEnded,
};

struct CaptureError {
  CaptureErrorKind kind = CaptureErrorKind::NoInputDevice;
  std::string reason;  // only read for MicInitFailed and SpeakerInitFailed

  static CaptureError of(CaptureErrorKind kind) { return {kind, {}}; }
  static CaptureError mic_init_failed(std::string reason) {
    return {CaptureErrorKind::MicInitFailed, std::move(reason)};
  }
  static CaptureError speaker_init_failed(std::string reason) {
    return {CaptureErrorKind::SpeakerInitFailed, std::move(reason)};
  }

  bool has_reason() const {
    return kind == CaptureErrorKind::MicInitFailed || kind == CaptureErrorKind::SpeakerInitFailed;
  }
  bool operator==(const CaptureError& o) const {
    return kind == o.kind && (!has_reason() || reason == o.reason);
  }
};

// The variant's name, e.g. "MicInitFailed".
std::string_view capture_error_name(CaptureErrorKind kind);

// The display text: the code for plain variants; for the two reason variants a
// fixed sentence immediately followed by the reason.
std::string format_capture_error(const CaptureError& error);

// Debug form: NoInputDevice, MicInitFailed("reason").
std::string debug_text(const CaptureError& error);

}  // namespace velmor::audio
