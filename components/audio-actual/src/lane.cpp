#include "audio-actual/lane.hpp"

#include <algorithm>

namespace velmor::audio {

std::unique_ptr<SampleLane> make_lane(uint32_t device_rate, uint32_t capture_rate,
                                      size_t chunk_size, const LaneResamplerFactory& factory) {
  if (device_rate == capture_rate) return std::make_unique<PassThroughLane>(chunk_size);
  if (!factory) return nullptr;
  auto built = factory(static_cast<double>(capture_rate) / static_cast<double>(device_rate),
                       std::max<size_t>(chunk_size, 1));
  if (!built) return nullptr;
  return std::move(*built);
}

SourcePoll poll_lane(LaneCursor& cursor, AsyncRingReader& reader, const Waker& waker) {
  SampleLane& lane = *cursor.lane;
  for (;;) {
    // A chunk waits while the device side's estimate of its capture time
    // still rests on the stream's first moments; reading goes on meanwhile,
    // so the delivery that settles it wakes the poll.
    const bool hold = !cursor.ended && reader.cells()->origin_pending();
    if (auto chunk = hold ? std::nullopt : lane.take(cursor.chunk_size, cursor.ended)) {
      std::optional<Instant> captured_at;
      if (auto origin = reader.cells()->origin(); origin && cursor.capture_rate > 0) {
        captured_at = *origin + std::chrono::nanoseconds(static_cast<int64_t>(
                                    static_cast<double>(cursor.handed_out) * 1e9 /
                                    static_cast<double>(cursor.capture_rate)));
      }
      cursor.handed_out += chunk->size();
      return SourcePoll::ready(std::move(*chunk), captured_at);
    }
    if (cursor.ended) return SourcePoll::ended();
    if (lane.resamples()) {
      auto produced = lane.process_queued_input();
      if (!produced) return SourcePoll::resample_error(produced.error());
      if (*produced) continue;
    }
    std::span<const float> samples = reader.take_batch();
    if (samples.empty()) {
      // The task is woken only once the next chunk can be complete, or, while
      // a complete one waits for its time, at every delivery.
      switch (reader.drain(waker, hold ? 1 : lane.wanted(cursor.chunk_size))) {
        case DrainResult::NotYet:
          return SourcePoll::not_yet();
        case DrainResult::Ended:
          if (lane.resamples()) {
            auto processed = lane.process_queued_input();
            if (!processed) return SourcePoll::resample_error(processed.error());
            auto flushed = lane.flush();
            if (!flushed) return SourcePoll::resample_error(flushed.error());
          }
          cursor.ended = true;
          continue;
        case DrainResult::Read:
          samples = reader.take_batch();
          break;
      }
    }
    lane.push(samples);
  }
}

}  // namespace velmor::audio
