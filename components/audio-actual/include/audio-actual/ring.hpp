// The real-time sample ring between a device thread and a source's poll, and
// its reader.
//
// The producer never waits: what does not fit is counted as dropped. The
// reader never blocks: when the ring is empty it says how many samples it
// wants before it can do something useful with them, sets the waiting flag
// and registers the polling task's waker, and the producer wakes that waker
// once the ring holds that many. The reader reports dropped samples at most
// once a second.
#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "audio-actual/capture_time.hpp"
#include "audio-actual/waker.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace velmor::audio {

inline constexpr size_t kMicRingCapacity = 65536;
inline constexpr size_t kRingReadBatch = 256;
inline constexpr Duration kDropReportInterval = std::chrono::seconds(1);

// A lock-free single-producer single-consumer ring of samples. One thread
// pushes, one thread pops.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : queue_(capacity), capacity_(capacity) {}
  // Producer side.
  size_t free_space() const { return queue_.write_available(); }
  // What the ring holds, as the producer sees it (never less than it holds).
  size_t filled() const { return capacity_ - free_space(); }
  size_t push(const float* samples, size_t n) { return queue_.push(samples, n); }
  // Consumer side.
  size_t pop(float* out, size_t n) { return queue_.pop(out, n); }

 private:
  boost::lockfree::spsc_queue<float> queue_;
  size_t capacity_;
};

// The cells a device thread and the ring's reader share besides the ring.
struct RingCells {
  WakerSlot waker;
  std::atomic<bool> waiting{false};        // the reader found the ring empty
  std::atomic<size_t> wanted{1};           // ... and waits until it holds this many
  std::atomic<bool> producer_alive{true};  // the device side may still deliver
  std::atomic<uint64_t> dropped{0};        // samples that did not fit
  // When the ring's first sample was captured (steady-clock nanoseconds), as
  // the device side last estimated it; kNoOrigin until it has. Samples the
  // reader takes follow one another at the device rate from there. The
  // lowest bit says whether the estimate has settled (a nanosecond does not
  // matter), so that both change in one store.
  static constexpr int64_t kNoOrigin = INT64_MIN;
  std::atomic<int64_t> origin_ns{kNoOrigin};

  void publish_origin(OriginEstimate origin) {
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(origin.first_frame.time_since_epoch())
            .count();
    origin_ns.store((ns & ~int64_t{1}) | (origin.settled ? 1 : 0), std::memory_order_release);
  }
  std::optional<Instant> origin() const {
    const int64_t ns = origin_ns.load(std::memory_order_acquire);
    if (ns == kNoOrigin) return std::nullopt;
    return Instant(std::chrono::nanoseconds(ns & ~int64_t{1}));
  }
  // Whether an estimate exists that has not settled yet.
  bool origin_pending() const {
    const int64_t ns = origin_ns.load(std::memory_order_acquire);
    return ns != kNoOrigin && (ns & 1) == 0;
  }

  // The device side's end: the reader sees it once the ring is empty.
  void end_production() {
    producer_alive.store(false, std::memory_order_release);
    waker.wake();
  }
};

// Pushes `frames` frames, each turned into one sample by `sample_of(i)`, in
// pieces of at most `buffer.size()` frames. Frames that do not fit are
// counted as dropped, never waited for; a waiting reader is woken once.
// Allocates nothing and takes no lock. Answers the frames pushed.
template <class Ring, class SampleOf>
size_t push_frames(Ring& ring, RingCells& cells, std::span<float> buffer, size_t frames,
                   SampleOf&& sample_of) {
  size_t done = 0;
  size_t pushed = 0;
  uint64_t dropped = 0;
  while (done < frames) {
    size_t piece = std::min(buffer.size(), frames - done);
    size_t free = ring.free_space();
    if (free == 0) {
      dropped += frames - done;
      break;
    }
    size_t n = std::min(free, piece);
    for (size_t i = 0; i < n; ++i) buffer[i] = sample_of(done + i);
    pushed += ring.push(buffer.data(), n);
    dropped += piece - n;
    done += piece;
  }
  if (dropped) cells.dropped.fetch_add(dropped, std::memory_order_relaxed);
  // Publish the push before looking at the flag; the reader sets the flag
  // before it looks at the ring. One of the two always sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // A full ring wakes the reader whatever it wants.
  if (pushed && cells.waiting.load(std::memory_order_relaxed) &&
      (ring.filled() >= cells.wanted.load(std::memory_order_relaxed) || ring.free_space() == 0)) {
    cells.waiting.store(false, std::memory_order_relaxed);
    cells.waker.wake();
  }
  return pushed;
}

// The device side's estimate of when the ring's first sample was captured.
// Every observation that the first `frames_end` frames had been captured by
// `by` (a delivery that arrived then, or the audio system's own report) says
// the first frame was captured at or before by − frames_end / rate: both
// only ever come late, never early, so the smallest of these bounds is the
// best estimate. Many come late by a good part of a delivery, and on a busy
// machine by more, so the minimum is taken over the last kSlots × kSlot
// (about a second): enough observations that some are on time, short enough
// to follow a device clock that runs slightly off, and a source that comes
// to deliver later than before (a sink that renders less far ahead).
//
// A stream that has just started can run ahead of the pace it then keeps: a
// monitor whose sink was rendering further ahead when the stream joined
// delivers its first frames early. Its first kStartup therefore counts only
// until observations from after it have come, and the estimate is settled
// once they span kSettle and include one of the audio system's own reports,
// which a busy machine cannot make late; a source that gives none settles
// kReportWait after its start without. Used by the device thread only.
// Allocates nothing.
class CaptureOrigin {
 public:
  static constexpr Duration kSlot = std::chrono::milliseconds(100);
  static constexpr size_t kSlots = 10;
  static constexpr Duration kStartup = std::chrono::milliseconds(100);
  static constexpr Duration kSettle = std::chrono::milliseconds(500);
  static constexpr Duration kReportWait = std::chrono::milliseconds(800);

  // Answers the estimate after this observation; `reported` when the audio
  // system made it.
  OriginEstimate observe(Instant by, uint64_t frames_end, uint32_t rate, bool reported = false) {
    if (!first_) first_ = by;
    const auto ahead = std::chrono::nanoseconds(static_cast<int64_t>(
        rate == 0 ? 0.0 : static_cast<double>(frames_end) * 1e9 / static_cast<double>(rate)));
    const Instant bound = by - ahead;
    if (in_startup_ && by - *first_ >= kStartup) {
      in_startup_ = false;
      slots_.fill(std::nullopt);
      slot_start_.reset();
    }
    if (!in_startup_ && reported) reported_ = true;
    if (!in_startup_ && by - *first_ >= kStartup + kSettle &&
        (reported_ || by - *first_ >= kReportWait)) {
      settled_ = true;
    }
    // Each slot keeps the smallest bound of its kSlot; slots older than the
    // window are emptied as time goes on.
    if (!slot_start_) {
      slot_start_ = by;
    } else if (by - *slot_start_ >= kSlot) {
      const auto passed = std::min<int64_t>((by - *slot_start_) / kSlot, kSlots);
      for (int64_t i = 0; i < passed; ++i) {
        slot_ = (slot_ + 1) % kSlots;
        slots_[slot_].reset();
      }
      *slot_start_ += kSlot * ((by - *slot_start_) / kSlot);
    }
    if (!slots_[slot_] || bound < *slots_[slot_]) slots_[slot_] = bound;
    Instant estimate = bound;
    for (const auto& s : slots_) {
      if (s && *s < estimate) estimate = *s;
    }
    return {estimate, settled_};
  }
  // A mark made with the stream's frame `position` next to read; none when
  // it speaks of no frame of the stream yet.
  std::optional<OriginEstimate> observe(const CaptureMark& mark, uint64_t position, uint32_t rate,
                                        bool reported = false) {
    const int64_t frames_end = static_cast<int64_t>(position) + mark.frames;
    if (frames_end <= 0) return std::nullopt;
    return observe(mark.by, static_cast<uint64_t>(frames_end), rate, reported);
  }
  // What one delivery, whose first frame is the stream's frame `position`,
  // says of the capture times; none when it says nothing new.
  std::optional<OriginEstimate> observe(const std::optional<CaptureMark>& arrived,
                                        const std::optional<CaptureMark>& reported,
                                        uint64_t position, uint32_t rate) {
    std::optional<OriginEstimate> estimate;
    if (reported) estimate = observe(*reported, position, rate, true);
    if (arrived) {
      if (auto after = observe(*arrived, position, rate)) estimate = after;
    }
    return estimate;
  }

 private:
  std::optional<Instant> first_;
  bool in_startup_ = true;
  bool reported_ = false;
  bool settled_ = false;
  std::array<std::optional<Instant>, kSlots> slots_{};
  size_t slot_ = 0;
  std::optional<Instant> slot_start_;
};

enum class DrainResult { Read, NotYet, Ended };

// Reads a ring in batches for one source's poll.
template <class Ring>
class BasicRingReader {
 public:
  BasicRingReader(std::shared_ptr<Ring> ring, std::shared_ptr<RingCells> cells,
                  std::string_view label, Clock& clock = system_clock())
      : ring_(std::move(ring)), cells_(std::move(cells)), label_(label), clock_(&clock) {}

  // What is left of the current batch, all taken at once.
  std::span<const float> take_batch() {
    const std::span<const float> rest(batch_.data() + position_, count_ - position_);
    position_ = count_;
    return rest;
  }

  // Refills the batch: Read, NotYet (the waker is registered and is woken
  // once the ring holds `wanted` samples) or Ended (the device side has
  // ended and the ring is empty).
  DrainResult drain(const Waker& waker, size_t wanted = 1) {
    report_drops();
    // The alive flag is read before the ring: a producer that pushes and then
    // ends between the two reads is then seen pushing, not just ending.
    bool alive = cells_->producer_alive.load(std::memory_order_acquire);
    if (read_batch()) return DrainResult::Read;
    if (!alive) return DrainResult::Ended;
    cells_->wanted.store(std::max<size_t>(wanted, 1), std::memory_order_relaxed);
    cells_->waiting.store(true, std::memory_order_relaxed);
    cells_->waker.register_waker(waker);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    alive = cells_->producer_alive.load(std::memory_order_acquire);
    if (read_batch()) return DrainResult::Read;
    return alive ? DrainResult::NotYet : DrainResult::Ended;
  }

  const std::shared_ptr<RingCells>& cells() const { return cells_; }

 private:
  bool read_batch() {
    size_t n = ring_->pop(batch_.data(), batch_.size());
    if (n == 0) return false;
    count_ = n;
    position_ = 0;
    cells_->waiting.store(false, std::memory_order_relaxed);
    return true;
  }

  void report_drops() {
    uint64_t fresh = cells_->dropped.exchange(0, std::memory_order_relaxed);
    if (fresh == 0) return;
    pending_drops_ = fresh > UINT64_MAX - pending_drops_ ? UINT64_MAX : pending_drops_ + fresh;
    Instant now = clock_->now();
    if (!last_report_ || now - *last_report_ >= kDropReportInterval) {
      log::warn("audio_actual::async_ring", std::string(label_),
                {log::f("dropped", pending_drops_)});
      pending_drops_ = 0;
      last_report_ = now;
    }
  }

  std::array<float, kRingReadBatch> batch_{};
  std::optional<Instant> last_report_;
  std::shared_ptr<Ring> ring_;
  std::shared_ptr<RingCells> cells_;
  std::string_view label_;
  uint64_t pending_drops_ = 0;
  size_t count_ = 0;
  size_t position_ = 0;
  Clock* clock_;
};

using AsyncRingReader = BasicRingReader<SampleRing>;

}  // namespace velmor::audio
