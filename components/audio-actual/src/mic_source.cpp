/*
 * Opens a microphone as a pollable source: open_mic picks a device, start_mic_stream runs it, and
 * make_lane prepares the path from the device's rate to the capture rate. Choosing and starting
 * are retried together, so a device that opens but does not start gives way to another candidate.
 */
#include "audio-actual/mic_source.hpp"

#include <algorithm>

#include "audio-actual/mic_devices.hpp"

namespace velmor::audio {

SourcePoll MicSource::poll(const Waker& waker) {
  return poll_lane(cursor_, stream_.reader(), waker);
}

OpenSourceResult MicSourceOpener::open(std::optional<std::string> requested,
                                       const std::vector<std::string>& skip_names) const {
  // Checked before any device is touched, because start_mic_stream would refuse the start anyway.
  if (MIC_STARTUP_PENDING.load()) {
    return fail(CaptureError::mic_init_failed("previous microphone startup is still pending"));
  }
  // A copy, since it may be cleared below and grows with each failed start while the caller's list
  // stays unchanged.
  std::vector<std::string> skip = skip_names;
  auto opened = open_mic(*layer_, requested, skip);
  if (!opened && !skip.empty()) {
    // Every device may have failed once; give them all another chance.
    skip.clear();
    opened = open_mic(*layer_, requested, skip);
  }
  if (!opened) return fail(opened.error());

  OpenedMic mic = std::move(*opened);
  for (;;) {
    auto names = mic.device->names();
    std::string name = names ? display_name_of(names) : std::string(kUnknownMicrophone);
    auto started = start_mic_stream(mic, *clock_);
    if (started) {
      // The stream's thread holds its own reference to the device, so this one is no longer
      // needed.
      drop_opened_mic(std::move(mic));
      uint32_t device_rate = started->device_rate();
      auto lane = make_lane(device_rate, capture_rate(), chunk_size(), new_lane_resampler_);
      if (!lane) {
        drop_mic_stream(std::move(*started));
        return fail(CaptureError::of(CaptureErrorKind::MicStreamSetupFailed));
      }
      return OpenedSource{name, std::make_unique<MicSource>(std::move(*started), std::move(lane),
                                                            chunk_size(), capture_rate())};
    }
    skip.push_back(name);
    if (MIC_STARTUP_PENDING.load()) {
      // The start timed out and its thread is still building: trying another
      // device now could only be refused.
      drop_opened_mic(std::move(mic));
      return fail(started.error());
    }
    drop_opened_mic(std::move(mic));
    auto next = open_mic(*layer_, requested, skip);
    if (!next) return fail(next.error());
    mic = std::move(*next);
  }
}

}  // namespace velmor::audio
