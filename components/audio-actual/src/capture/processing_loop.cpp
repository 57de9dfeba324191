#include "audio-actual/capture/processing_loop.hpp"

#include <array>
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

std::vector<float> take_front(std::deque<std::vector<float>>& q) {
  std::vector<float> v = std::move(q.front());
  q.pop_front();
  return v;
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
  return fill_silence_gap(a_.events, a_.cancel, *silence_, a_.sample_rate, a_.chunk_size, clock_);
}

bool ProcessingLoop::handle(SourceMessage message) {
  echo_.recheck(switch_on());
  const size_t lane = index_of(message.lane);
  if (auto* started = std::get_if<SourceMessage::Started>(&message.kind)) {
    if (silence_) {
      if (!fill_silence_gap(a_.events, a_.cancel, *silence_, a_.sample_rate, a_.chunk_size,
                            clock_)) {
        return false;
      }
      silence_.reset();
    }
    live_[lane] = true;
    solo_released_ = {false, false};
    if (!send({CaptureEvent::ChannelReopened{message.lane, std::move(started->device)}})) {
      return false;
    }
  } else if (auto* failed = std::get_if<SourceMessage::Failed>(&message.kind)) {
    live_[lane] = false;
    queues_[lane].clear();
    solo_released_ = {false, false};
    if (!live_[kMic] && !live_[kSpeaker] && !silence_ && last_block_) {
      silence_ = SilenceClock{*last_block_, 0};
    }
    echo_.lane_failed();
    if (!send({CaptureEvent::ChannelFailed{message.lane, std::move(failed->error)}})) {
      return false;
    }
  } else {
    auto& chunk = std::get<SourceMessage::Chunk>(message.kind);
    queues_[lane].push_back(std::move(chunk.samples));
    if (queues_[lane].size() > JOINER_QUEUE_LIMIT) {
      log::warn(kJoinerTarget, lane == kMic ? "mic_queue_overflow" : "speaker_queue_overflow");
      queues_[lane].pop_front();
    }
  }
  return form_blocks();
}

// The next pair (microphone, speaker) the pairing rules allow.
std::optional<std::pair<std::vector<float>, std::vector<float>>> ProcessingLoop::next_pair() {
  auto& mic = queues_[kMic];
  auto& speaker = queues_[kSpeaker];
  const auto with_zeros_for_speaker = [](std::vector<float> m) {
    std::vector<float> z(m.size(), 0.0f);
    return std::make_pair(std::move(m), std::move(z));
  };
  const auto with_zeros_for_mic = [](std::vector<float> s) {
    std::vector<float> z(s.size(), 0.0f);
    return std::make_pair(std::move(z), std::move(s));
  };
  if (!live_[kMic]) {
    mic.clear();
    if (!live_[kSpeaker]) speaker.clear();
    if (speaker.empty()) return std::nullopt;
    return with_zeros_for_mic(take_front(speaker));
  }
  if (!live_[kSpeaker]) {
    speaker.clear();
    if (mic.empty()) return std::nullopt;
    return with_zeros_for_speaker(take_front(mic));
  }
  if (!mic.empty() && !speaker.empty()) {
    // A lane that delivers again after the other went on alone meets the
    // present: the other lane's older backlog goes out alone first, so the
    // two lanes are not left shifted against each other by that backlog.
    if (solo_released_[kMic] && mic.size() > 1) return with_zeros_for_speaker(take_front(mic));
    if (solo_released_[kSpeaker] && speaker.size() > 1)
      return with_zeros_for_mic(take_front(speaker));
    solo_released_ = {false, false};
    return std::make_pair(take_front(mic), take_front(speaker));
  }
  if (mic.size() >= JOINER_SOLO_MIN_CHUNKS) {
    solo_released_[kMic] = true;
    return with_zeros_for_speaker(take_front(mic));
  }
  if (speaker.size() >= JOINER_SOLO_MIN_CHUNKS) {
    solo_released_[kSpeaker] = true;
    return with_zeros_for_mic(take_front(speaker));
  }
  return std::nullopt;
}

bool ProcessingLoop::form_blocks() {
  while (auto pair = next_pair()) {
    last_block_ = clock_.now();
    auto mic = std::make_shared<const std::vector<float>>(std::move(pair->first));
    auto room = std::make_shared<const std::vector<float>>(std::move(pair->second));
    std::optional<SharedSamples> cleaned;
    if (live_[kMic] && live_[kSpeaker]) cleaned = echo_.process(mic, room);
    if (!send({CaptureEvent::Block{mic, room, std::move(cleaned)}})) return false;
  }
  return true;
}

void run_processing_loop(ProcessingLoopArgs args) {
  ProcessingLoop(std::move(args)).run();
}

}  // namespace velmor::audio
