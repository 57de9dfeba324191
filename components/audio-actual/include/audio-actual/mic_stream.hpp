// A started microphone: an input stream whose callbacks turn every frame into
// one mono float sample in a real-time ring, and the reader of that ring.
//
// The layer's stream is created, started, kept and destroyed on a dedicated
// thread per stream. Only one stream start may be in progress in the whole
// process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio-actual/capture_error.hpp"
#include "audio-actual/capture_thread.hpp"
#include "audio-actual/device_layer.hpp"
#include "audio-actual/mic_devices.hpp"
#include "audio-actual/ring.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::audio {

// True from an accepted start until its stream thread has finished building.
extern std::atomic<bool> MIC_STARTUP_PENDING;

inline constexpr size_t kMicConvertFrames = 8192;
inline constexpr Duration kSourceStartTimeout = std::chrono::seconds(5);

struct StopRequest {};

class MicStream {
 public:
  MicStream(Sender<StopRequest> stop, AsyncRingReader reader, CaptureThread thread,
            uint32_t device_rate)
      : stop_(std::move(stop)),
        reader_(std::move(reader)),
        thread_(std::move(thread)),
        device_rate_(device_rate) {}
  MicStream(MicStream&&) noexcept = default;
  MicStream& operator=(MicStream&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::move(other.stop_);
      reader_ = std::move(other.reader_);
      thread_ = std::move(other.thread_);
      device_rate_ = other.device_rate_;
    }
    return *this;
  }
  // drop_mic_stream: asks the stream thread to stop and waits until it has
  // closed the device.
  ~MicStream() { stop(); }

  AsyncRingReader& reader() { return reader_; }
  uint32_t device_rate() const { return device_rate_; }
  void stop() {
    if (stop_) {
      stop_.try_send(StopRequest{});
      stop_.close();
    }
    // A failure of the thread was reported when it happened.
    if (thread_.joinable()) (void)join_capture_thread(std::move(thread_));
  }

 private:
  Sender<StopRequest> stop_;
  AsyncRingReader reader_;
  CaptureThread thread_;
  uint32_t device_rate_;
};

// Starts the stream of an opened microphone on its own thread and waits at
// most kSourceStartTimeout for it. Failures are MicInitFailed with a reason.
// A stream thread still building at the deadline is asked to stop and goes
// to the process's keeper of late threads, which joins it once it is done.
Result<MicStream, CaptureError> start_mic_stream(const OpenedMic& mic,
                                                 Clock& clock = system_clock());

// Releases a started stream (the same as destroying it).
void drop_mic_stream(MicStream stream);

// The input callbacks' conversion, one algorithm for every sample format:
// each frame becomes the mean of its channels, a trailing partial frame is
// ignored, and what does not fit into the ring is counted as dropped. No
// samples (a hole) become frames of silence, so the lane keeps its time.
// `scale` turns one integer sample into float (1 for float samples).
// Answers the frames pushed.
template <class T, class Ring>
size_t convert_into_ring(const T* samples, size_t count, uint16_t channels, float scale, Ring& ring,
                         RingCells& cells, std::span<float> convert_buffer) {
  if (channels == 0) return 0;
  size_t frames = count / channels;
  if (frames == 0) return 0;
  return push_frames(ring, cells, convert_buffer, frames, [&](size_t frame) {
    if (!samples) return 0.0f;
    const T* f = samples + frame * channels;
    if (channels == 1) return static_cast<float>(f[0]) * scale;
    float sum = 0.0f;
    for (uint16_t c = 0; c < channels; ++c) sum += static_cast<float>(f[c]) * scale;
    return sum / static_cast<float>(channels);
  });
}

}  // namespace velmor::audio
