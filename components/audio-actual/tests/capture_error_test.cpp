/*
 * Pins the exact display and debug texts of capture errors. Some texts follow from the error kind
 * alone, while the two initialization failures append a reason given at run time, so both forms
 * are compared as whole strings.
 */
#include "audio-actual/capture_error.hpp"

#include <gtest/gtest.h>

namespace velmor::audio {
namespace {

// An empty reason still leaves the colon and the space after it, and the expected text keeps both.
TEST(CaptureError, DisplayTextOfEveryVariant) {
  struct Case {
    CaptureError error;
    const char* text;
  } cases[] = {
      {CaptureError::of(CaptureErrorKind::NoInputDevice), "no input device found"},
      {CaptureError::of(CaptureErrorKind::MicOpenFailed), "mic_open_failed"},
      {CaptureError::of(CaptureErrorKind::MicStreamSetupFailed), "mic_stream_setup_failed"},
      {CaptureError::mic_init_failed("previous microphone startup is still pending"),
       "microphone capture initialization failed: previous microphone startup is still pending"},
      {CaptureError::mic_init_failed(""), "microphone capture initialization failed: "},
      {CaptureError::of(CaptureErrorKind::SpeakerStreamSetupFailed), "speaker_stream_setup_failed"},
      {CaptureError::speaker_init_failed("Timed out initializing WASAPI loopback stream"),
       "system audio capture initialization failed: Timed out initializing WASAPI loopback "
       "stream"},
      {CaptureError::of(CaptureErrorKind::MicResampleFailed), "mic_resample_failed"},
      {CaptureError::of(CaptureErrorKind::SpeakerResampleFailed), "speaker_resample_failed"},
      {CaptureError::of(CaptureErrorKind::MicStreamEnded), "mic_stream_ended"},
      {CaptureError::of(CaptureErrorKind::SpeakerStreamEnded), "speaker_stream_ended"},
  };
  for (const auto& c : cases) {
    // The debug text names the failing row, since all rows share this one check.
    EXPECT_EQ(format_capture_error(c.error), c.text) << debug_text(c.error);
  }
}

// A kind without a reason prints as its bare name. A reason is put in quotes with its inner quotes
// escaped.
TEST(CaptureError, DebugTextQuotesTheReason) {
  EXPECT_EQ(debug_text(CaptureError::of(CaptureErrorKind::NoInputDevice)), "NoInputDevice");
  EXPECT_EQ(debug_text(CaptureError::speaker_init_failed("a \"b\"")),
            "SpeakerInitFailed(\"a \\\"b\\\"\")");
}

}  // namespace
}  // namespace velmor::audio
