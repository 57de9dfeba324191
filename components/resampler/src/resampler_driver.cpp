/*
 * Drives a one-channel resampler from queue to queue. Pushed samples wait in input_queue;
 * process_queued_input moves them a whole chunk at a time through input_frame, the resampler and
 * output_frame into output_queue, from which take_samples hands out chunks. At the end of a stream
 * flush_resampler pads the rest, and take_samples with flush set then gives up what is left. A
 * lane slot holds either such a driver or a plain buffer that passes samples through, and can be
 * switched between the two.
 */
#include "resampler/resampler_driver.hpp"

#include <cmath>
#include <limits>

#include "util/panic.hpp"

namespace velmor::resampler {

// Chunk times ratio times relative ratio, plus 10, cut to a whole number: 1920 frames at 1/3 with
// 2.0 give 1290. output_frames_max rounds the same product up and adds 2, so a frame of this
// length has the room process asks for.
uint64_t output_frame_len(const CubicResampler& r) {
  const double g =
      static_cast<double>(r.input_frames_next()) * r.ratio() * r.max_relative_ratio() + 10.0;
  if (!(g > 0.0)) return 0;
  // Converting a double of 2^64 or more to uint64_t is undefined, hence the clamp.
  if (g >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(g);
}

namespace {

std::vector<std::vector<float>> input_frame_for(size_t input_chunk) {
  std::vector<std::vector<float>> frame(1);
  frame[0].reserve(std::max<size_t>(input_chunk, 1));
  return frame;
}

std::vector<std::vector<float>> output_frame_for(const CubicResampler& r) {
  return std::vector<std::vector<float>>(1, std::vector<float>(output_frame_len(r), 0.0f));
}

}  // namespace

ResamplerDriver new_resampler_driver(CubicResampler resampler, size_t output_chunk,
                                     size_t input_chunk) {
  // This length and the output frame must be worked out before the resampler is moved into the
  // driver.
  const size_t g = output_frame_len(resampler);
  auto output_frame = output_frame_for(resampler);
  return ResamplerDriver{
      .resampler = std::move(resampler),
      .input_queue = SampleQueue(std::max<size_t>(input_chunk, 1)),
      .input_frame = input_frame_for(input_chunk),
      .output_frame = std::move(output_frame),
      .output_queue = SampleQueue(std::max(g, output_chunk)),
      .output_chunk = output_chunk,
      .input_chunk = input_chunk,
  };
}

void push_input_sample(ResamplerDriver& d, float sample) {
  d.input_queue.push_back(sample);
}

void push_input_samples(ResamplerDriver& d, std::span<const float> samples) {
  d.input_queue.append(samples.data(), samples.size());
}

void drain_queue_into_input(ResamplerDriver& d, size_t n) {
  d.input_queue.pop_front_into(d.input_frame[0], n);
}

Result<bool, ResampleError> run_resampler_step(ResamplerDriver& d) {
  const size_t frames = d.input_frame[0].size();
  // Whoever swaps the resampler must rebuild output_frame with it; a stale size stops here.
  if (d.output_frame[0].size() != output_frame_len(d.resampler))
    panic("output buffer size mismatch");
  auto step = d.resampler.process(d.input_frame, frames, d.output_frame);
  if (!step) return fail(step.error());
  // Only the first output_frames values belong to this step; the rest of the frame is left over.
  d.output_queue.append(d.output_frame[0].data(), step->output_frames);
  return step->output_frames > 0;
}

Result<bool, ResampleError> process_queued_input(ResamplerDriver& d) {
  bool produced = false;
  // Less than a chunk stays queued for the next call.
  while (d.input_queue.size() >= d.resampler.input_frames_next()) {
    d.input_frame[0].clear();
    drain_queue_into_input(d, d.resampler.input_frames_next());
    auto step = run_resampler_step(d);
    if (!step) return step;
    produced = produced || *step;
    d.input_frame[0].clear();
  }
  return produced;
}

// Run process_queued_input first, so that less than a chunk is queued: a step consumes one chunk
// and no more. 700 samples, for example, get 1220 zeros to make 1920.
Result<bool, ResampleError> flush_resampler(ResamplerDriver& d) {
  if (d.input_queue.empty()) return false;
  d.input_frame[0].clear();
  drain_queue_into_input(d, d.input_queue.size());
  if (d.input_frame[0].size() < d.resampler.input_frames_next())
    d.input_frame[0].resize(d.resampler.input_frames_next(), 0.0f);
  auto step = run_resampler_step(d);
  if (step) d.input_frame[0].clear();
  return step;
}

LaneResampler pass_through_lane(size_t chunk) {
  PassThroughBuffer b;
  b.samples.reserve(chunk);
  return b;
}

LaneResampler resampled_lane(CubicResampler resampler, size_t output_chunk, size_t input_chunk) {
  return std::make_unique<ResamplerDriver>(
      new_resampler_driver(std::move(resampler), output_chunk, input_chunk));
}

std::optional<std::vector<float>> take_samples(LaneResampler& slot, size_t n, bool flush) {
  if (auto* driver = std::get_if<std::unique_ptr<ResamplerDriver>>(&slot)) {
    auto& q = (*driver)->output_queue;
    // A driver goes by its own output_chunk; n matters only for the pass-through buffer.
    const size_t c = (*driver)->output_chunk;
    std::vector<float> out;
    if (q.size() >= c) {
      out.reserve(c);
      q.pop_front_into(out, c);
      return out;
    }
    if (flush && !q.empty()) {
      out.reserve(q.size());
      q.pop_front_into(out, q.size());
      return out;
    }
    return std::nullopt;
  }
  return take_samples(std::get<PassThroughBuffer>(slot), n, flush);
}

std::optional<std::vector<float>> take_samples(PassThroughBuffer& buffer, size_t n, bool flush) {
  auto& b = buffer.samples;
  if (b.size() >= n) {
    std::vector<float> out(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
    b.erase(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
    return out;
  }
  if (flush && !b.empty()) {
    std::vector<float> out;
    // The swap empties the buffer and hands its storage on without copying samples.
    out.swap(b);
    return out;
  }
  return std::nullopt;
}

void bypass_lane_resampler(LaneResampler& slot, size_t n) {
  if (std::holds_alternative<std::unique_ptr<ResamplerDriver>>(slot)) {
    // Assigning the slot destroys the driver with both its queues, so references to it end here.
    slot = pass_through_lane(n);
  }
  std::get<PassThroughBuffer>(slot).samples.clear();
}

void replace_lane_resampler(LaneResampler& slot, CubicResampler resampler, size_t output_chunk,
                            size_t input_chunk) {
  auto* held = std::get_if<std::unique_ptr<ResamplerDriver>>(&slot);
  if (!held) {
    slot = resampled_lane(std::move(resampler), output_chunk, input_chunk);
    return;
  }
  // The driver is changed in place, so references to it stay valid and output_queue keeps what is
  // already resampled.
  ResamplerDriver& d = **held;
  d.resampler = std::move(resampler);
  d.output_chunk = output_chunk;
  d.input_chunk = input_chunk;
  d.input_frame = input_frame_for(input_chunk);
  // Must follow the assignment of the new resampler, which sets the length.
  d.output_frame = output_frame_for(d.resampler);
  d.output_queue.reserve(std::max<size_t>(output_frame_len(d.resampler), output_chunk));
  d.input_queue.reserve(std::max<size_t>(input_chunk, 1));
  // Input queued under the old ratio must not go through the new one.
  d.input_queue.clear();
}

}  // namespace velmor::resampler
