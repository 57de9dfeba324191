#include "audio-actual/capture/processing_loop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <vector>

#include "audio-actual/capture/silence.hpp"
#include "util/log.hpp"
#include "worker_signal.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kJoinerTarget = "audio_actual::capture::joiner";
constexpr size_t kMic = 0, kSpeaker = 1;

size_t index_of(CaptureChannel lane) {
  return lane == CaptureChannel::Mic ? kMic : kSpeaker;
}

}  // namespace

ProcessingLoop::ProcessingLoop(ProcessingLoopArgs args)
    : a_(std::move(args)),
      clock_(*a_.clock),
      echo_(a_.new_canceller, a_.sample_rate),
      period_(std::chrono::nanoseconds(
          static_cast<int64_t>(static_cast<double>(a_.chunk_size) / a_.sample_rate * 1e9))) {}

void ProcessingLoop::begin() {
  echo_.start(switch_on());
  next_tick_ = clock_.now();  // the first tick is due at once
}

bool ProcessingLoop::tick_due() const {
  return silence_ && clock_.now() >= next_tick_;
}

void ProcessingLoop::run() {
  begin();
  for (;;) {
    bool handled = false;
    for (int branch : shuffled_branches<3>()) {
      if (branch == 0 && a_.cancel.stop_requested()) return;
      if (branch == 1 && tick_due()) {
        if (!tick()) return;
        handled = true;
        break;
      }
      if (branch == 2) {
        std::optional<SourceMessage> message;
        const RecvStatus status = a_.messages.try_recv(message);
        if (status == RecvStatus::Closed) return;
        if (status == RecvStatus::Ok) {
          if (!handle(std::move(*message))) return;
          handled = true;
          break;
        }
      }
    }
    if (handled) continue;
    std::optional<SourceMessage> message;
    const Instant deadline = silence_ ? next_tick_ : Instant::max();
    switch (a_.messages.recv_until(message, deadline, a_.cancel, clock_)) {
      case RecvStatus::Ok:
        if (!handle(std::move(*message))) return;
        break;
      case RecvStatus::Closed:
      case RecvStatus::Stopped:
        return;
      case RecvStatus::Timeout:
      case RecvStatus::Empty:
        break;
    }
  }
}

bool ProcessingLoop::switch_on() const {
  return a_.echo_cancellation && a_.echo_cancellation->load();
}

bool ProcessingLoop::send(CaptureEvent event) {
  return a_.events.send(std::move(event), a_.cancel) == SendStatus::Ok;
}

// One tick of the 120 ms interval while both lanes are down; a late tick is
// not repeated: the next one falls on the interval's own grid.
bool ProcessingLoop::tick() {
  const Instant now = clock_.now();
  const auto missed = (now - next_tick_) / period_;
  next_tick_ += period_ * (missed + 1);
  return fill_silence();
}

// Tops the silence up to the present; the time line moves on with it.
bool ProcessingLoop::fill_silence() {
  const uint64_t before = silence_->sent;
  const bool ok =
      fill_silence_gap(a_.events, a_.cancel, *silence_, a_.sample_rate, a_.chunk_size, clock_);
  position_ += static_cast<int64_t>(silence_->sent - before);
  return ok;
}

bool ProcessingLoop::handle(SourceMessage message) {
  echo_.recheck(switch_on());
  const size_t lane = index_of(message.lane);
  Lane& self = lanes_[lane];
  if (auto* started = std::get_if<SourceMessage::Started>(&message.kind)) {
    if (silence_) {
      if (!fill_silence()) return false;
      silence_.reset();
    }
    if (self.live) {
      // The lane's new source takes over from the one it replaces: what that
      // one delivered stays, the new run is placed by its own time.
      place_held(lane);
      self.next.reset();
      self.stamp.reset();
    } else {
      self = Lane{};
      self.live = true;
    }
    self.expected = false;
    if (!send({CaptureEvent::ChannelReopened{message.lane, std::move(started->device)}})) {
      return false;
    }
  } else if (auto* failed = std::get_if<SourceMessage::Failed>(&message.kind)) {
    if (!failed->restarting || !self.live) {
      self = Lane{};
      self.expected = failed->restarting;
    }
    // A run waiting for this lane's times waits no longer.
    place_held(1 - lane);
    // A lane restarting on request keeps delivering from its old source
    // until the new one starts: that is no failure, and recording control
    // hears of it only as the lane's reopening.
    const bool all_down = !lanes_[kMic].live && !lanes_[kSpeaker].live;
    if (all_down && !silence_ && last_block_) silence_ = SilenceClock{*last_block_, 0};
    echo_.lane_failed();
    if (!failed->restarting &&
        !send({CaptureEvent::ChannelFailed{message.lane, std::move(failed->error)}})) {
      return false;
    }
  } else {
    auto& chunk = std::get<SourceMessage::Chunk>(message.kind);
    if (self.live) receive_chunk(lane, std::move(chunk.samples), chunk.captured_at);
  }
  return form_blocks();
}

// Where a chunk of `lane` starts on the time line.
int64_t ProcessingLoop::placement(size_t lane, std::optional<Instant> captured_at) {
  Lane& self = lanes_[lane];
  const Lane& other = lanes_[1 - lane];
  const auto newest_of_other = [&] {
    return position_ + static_cast<int64_t>(other.samples.size()) -
           static_cast<int64_t>(other.newest);
  };
  std::optional<int64_t> by_time;
  if (captured_at && other.live && other.stamp) {
    const double seconds = std::chrono::duration<double>(*captured_at - other.stamp->first).count();
    by_time = other.stamp->second + std::llround(seconds * a_.sample_rate);
  }
  if (self.next) {
    // The run goes on where it left off, unless its capture time says that
    // the device skipped or repeated a stretch; estimates of the capture
    // time wander by far less than that.
    const int64_t off = by_time ? std::llabs(*by_time - *self.next) : 0;
    if (off > static_cast<int64_t>(a_.chunk_size / 4)) return *by_time;
    // A young run was placed by its source's first capture times, which can
    // be late by milliseconds; where its later times agree on another place,
    // it moves there. They must agree with each other, not merely disagree
    // with the run's place, and only the younger of the two runs moves: the
    // other's times wander as much as this one's.
    const auto samples_in = [&](Duration d) {
      return static_cast<int64_t>(std::chrono::duration<double>(d).count() * a_.sample_rate);
    };
    const int64_t tolerance = samples_in(kRunSettleTolerance);
    const int64_t by = by_time ? *by_time - *self.next : 0;
    const bool agrees = self.misplaced > 0 && std::llabs(by - self.misplaced_by) <= tolerance;
    self.misplaced = std::llabs(by) > tolerance ? (agrees ? self.misplaced + 1 : 1) : 0;
    self.misplaced_by = by;
    if (self.misplaced >= kRunSettleChunks && self.run_samples <= other.run_samples &&
        self.run_samples < static_cast<uint64_t>(samples_in(kRunSettle))) {
      self.misplaced = 0;
      return *by_time;
    }
    if (!by_time && *self.next < position_ && !other.samples.empty()) {
      // Without capture times a lane that fell behind while the other went
      // on alone meets the present: the other lane's newest chunk.
      return newest_of_other();
    }
    return *self.next;
  }
  if (by_time) return *by_time;
  // Without capture times: from the start, the lanes pair in order; later,
  // a lane that joins meets the other's present.
  return other.samples.empty() || !last_block_ ? position_ : newest_of_other();
}

void ProcessingLoop::receive_chunk(size_t lane, std::vector<float> samples,
                                   std::optional<Instant> captured_at) {
  Lane& self = lanes_[lane];
  Lane& other = lanes_[1 - lane];
  if (!self.next && captured_at && other.live && other.stamp) {
    // A new run waits for the other lane's next chunk.
    if (self.held.empty()) self.held_after = other.stamps;
    const auto held_for = std::chrono::nanoseconds(static_cast<int64_t>(
        static_cast<double>(self.held.size()) * 1e9 / static_cast<double>(a_.sample_rate)));
    self.held_at = *captured_at - held_for;
    self.held.insert(self.held.end(), samples.begin(), samples.end());
    if (self.held.size() < kRunHoldChunks * a_.chunk_size) return;
    place_held(lane);  // the other lane is late: its older times must do
    return;
  }
  take_chunk(lane, std::move(samples), captured_at);
  if (!other.held.empty() && self.stamps > other.held_after) place_held(1 - lane);
}

// Places the run a lane holds, if any, by the newest of its times.
void ProcessingLoop::place_held(size_t lane) {
  Lane& self = lanes_[lane];
  if (self.held.empty()) return;
  std::vector<float> held = std::move(self.held);
  self.held.clear();
  take_chunk(lane, std::move(held), self.held_at);
}

void ProcessingLoop::take_chunk(size_t lane, std::vector<float> samples,
                                std::optional<Instant> captured_at) {
  Lane& self = lanes_[lane];
  Lane& other = lanes_[1 - lane];
  int64_t start = placement(lane, captured_at);
  if (start < position_ && !last_block_ && other.live) {
    // Nothing has gone out yet: the other lane waits by the difference
    // rather than this one losing its first samples.
    const int64_t shift = position_ - start;
    other.samples.insert(other.samples.begin(), static_cast<size_t>(shift), 0.0f);
    if (other.next) *other.next += shift;
    if (other.stamp) other.stamp->second += shift;
    start = position_;
  }
  const int64_t n = static_cast<int64_t>(samples.size());
  if (!self.next) {
    self.run_samples = 0;
    self.misplaced = 0;
  }
  self.run_samples += static_cast<uint64_t>(n);
  self.next = start + n;
  if (captured_at) {
    self.stamp = std::make_pair(*captured_at, start);
    ++self.stamps;
  }
  // Samples of positions already sent are late for their block; a chunk
  // wholly before them is late as a whole.
  const int64_t late = std::clamp<int64_t>(position_ - start, 0, n);
  const size_t offset = static_cast<size_t>(std::max<int64_t>(start + late - position_, 0));
  self.samples.resize(offset, 0.0f);  // silence before a gap, or the overlap cut off
  self.samples.insert(self.samples.end(), samples.begin() + late, samples.end());
  self.newest = static_cast<size_t>(n - late);
  const size_t limit = kJoinerQueueLimit * a_.chunk_size;
  if (self.samples.size() > limit) {
    log::warn(kJoinerTarget, lane == kMic ? "mic_queue_overflow" : "speaker_queue_overflow");
    self.samples.erase(self.samples.begin(),
                       self.samples.begin() + static_cast<ptrdiff_t>(self.samples.size() - limit));
  }
}

// Whether the next block can go: both live lanes hold it, or one holds it
// and the other is down for good, or has fallen kJoinerSoloMinChunks
// chunks behind.
bool ProcessingLoop::ready_to_send() const {
  const size_t n = a_.chunk_size;
  const auto full = [&](const Lane& l) { return l.live && l.samples.size() >= n; };
  const Lane& mic = lanes_[kMic];
  const Lane& speaker = lanes_[kSpeaker];
  if (full(mic) && full(speaker)) return true;
  for (const auto& [a, b] : {std::pair{&mic, &speaker}, std::pair{&speaker, &mic}}) {
    if (!full(*a) || full(*b)) continue;
    const bool waited_for = b->live || b->expected;
    if (!waited_for || a->samples.size() >= kJoinerSoloMinChunks * n) return true;
  }
  return false;
}

bool ProcessingLoop::form_blocks() {
  const size_t n = a_.chunk_size;
  const auto take = [n](Lane& l) {
    std::vector<float> out(n, 0.0f);
    const size_t k = std::min(n, l.samples.size());
    std::copy_n(l.samples.begin(), k, out.begin());
    l.samples.erase(l.samples.begin(), l.samples.begin() + static_cast<ptrdiff_t>(k));
    l.newest = std::min(l.newest, l.samples.size());
    return std::make_shared<const std::vector<float>>(std::move(out));
  };
  while (ready_to_send()) {
    last_block_ = clock_.now();
    auto mic = take(lanes_[kMic]);
    auto room = take(lanes_[kSpeaker]);
    position_ += static_cast<int64_t>(n);
    std::optional<SharedSamples> cleaned;
    if (lanes_[kMic].live && lanes_[kSpeaker].live) cleaned = echo_.process(mic, room);
    if (!send({CaptureEvent::Block{mic, room, std::move(cleaned)}})) return false;
  }
  return true;
}

void run_processing_loop(ProcessingLoopArgs args) {
  ProcessingLoop(std::move(args)).run();
}

}  // namespace velmor::audio
