// The small interface through which each capture lane is read: a source is
// opened by its lane's SourceOpener on a start-up thread and then polled,
// without blocking, by the lane's worker task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio-actual/capture_error.hpp"
#include "audio-actual/waker.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::audio {

// The sample rate of every capture lane, and so of every chunk, block and
// event of the capture stream.
inline constexpr uint32_t kCaptureRateHz = 16'000;
// Chunk and block size of every capture lane: 120 ms.
inline constexpr size_t kCaptureChunkSamples = size_t{kCaptureRateHz} * 120 / 1000;
static_assert(kCaptureChunkSamples * 1000 == size_t{kCaptureRateHz} * 120,
              "a capture chunk is a whole number of samples");

// An error of a lane's resampler; its text is the resampler's own.
struct ResamplerError {
  std::string text;
  bool operator==(const ResamplerError&) const = default;
};

// The answer of one poll.
class SourcePoll {
 public:
  enum class Kind { Ready, NotYet, Ended, ResampleError };

  // The next chunk of mono samples at the capture rate, owned by the caller,
  // and when its first sample was captured, if the source can tell.
  static SourcePoll ready(std::vector<float> chunk,
                          std::optional<Instant> captured_at = std::nullopt) {
    SourcePoll p(Kind::Ready);
    p.chunk_ = std::move(chunk);
    p.captured_at_ = captured_at;
    return p;
  }
  // Nothing now; the registered waker will be woken.
  static SourcePoll not_yet() { return SourcePoll(Kind::NotYet); }
  // Everything has been handed out; every later poll answers this again.
  static SourcePoll ended() { return SourcePoll(Kind::Ended); }
  static SourcePoll resample_error(ResamplerError error) {
    SourcePoll p(Kind::ResampleError);
    p.error_ = std::move(error);
    return p;
  }

  Kind kind() const { return kind_; }
  bool is_ready() const { return kind_ == Kind::Ready; }
  const std::vector<float>& chunk() const& { return chunk_; }
  std::vector<float>&& take_chunk() && { return std::move(chunk_); }
  std::vector<float> take_chunk() & { return std::move(chunk_); }
  const ResamplerError& error() const { return error_; }
  std::optional<Instant> captured_at() const { return captured_at_; }

 private:
  explicit SourcePoll(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::vector<float> chunk_;
  std::optional<Instant> captured_at_;
  ResamplerError error_;
};

std::string debug_text(const SourcePoll& poll);

// One lane's running source. Created on one thread, then polled and released
// on another, never by two at once. Destroying it is the release: it stops
// the lane's device capture and frees everything it holds.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;

  // Takes only what is already buffered; never blocks. Before answering
  // NotYet the source has registered `waker` with its ring, so a push that
  // races with the last check still wakes the task.
  virtual SourcePoll poll(const Waker& waker) = 0;
};

// What an opener answers: the device it opened (the system-audio opener
// names none) and the source, now owned by the caller.
struct OpenedSource {
  std::optional<std::string> device_name;
  std::unique_ptr<CaptureSource> source;
};

using OpenSourceResult = Result<OpenedSource, CaptureError>;

// Opens one lane's source. Shared and immutable; callable from any thread.
// open() may block for as long as the device start takes.
class SourceOpener {
 public:
  SourceOpener(size_t chunk_size, uint32_t capture_rate)
      : chunk_size_(chunk_size), capture_rate_(capture_rate) {}
  virtual ~SourceOpener() = default;

  size_t chunk_size() const { return chunk_size_; }
  uint32_t capture_rate() const { return capture_rate_; }

  virtual OpenSourceResult open(std::optional<std::string> requested_device,
                                const std::vector<std::string>& skip_names) const = 0;

 private:
  size_t chunk_size_;
  uint32_t capture_rate_;
};

}  // namespace velmor::audio
