// The lane resampler driver: lets a source push device-rate samples one at a
// time, runs the resampler on whole input chunks and hands out capture-rate
// chunks of a fixed size. A lane whose device already runs at the capture
// rate uses a plain pass-through buffer instead (LaneResampler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "resampler/cubic_resampler.hpp"
#include "resampler/sample_queue.hpp"
#include "util/result.hpp"

namespace velmor::resampler {

struct ResamplerDriver {
  CubicResampler resampler;
  SampleQueue input_queue;                       // device-rate samples not yet resampled
  std::vector<std::vector<float>> input_frame;   // one channel: the next step's input
  std::vector<std::vector<float>> output_frame;  // one channel: each step writes here
  SampleQueue output_queue;                      // capture-rate samples not yet taken
  size_t output_chunk;
  size_t input_chunk;
};

// The output frame length for a resampler: input chunk × ratio × maximum
// relative ratio + 10, truncated (0 for a negative or NaN result, saturated
// at the largest count).
uint64_t output_frame_len(const CubicResampler& resampler);

ResamplerDriver new_resampler_driver(CubicResampler resampler, size_t output_chunk,
                                     size_t input_chunk);

void push_input_sample(ResamplerDriver& driver, float sample);
// The same for a run of samples, in one copy.
void push_input_samples(ResamplerDriver& driver, std::span<const float> samples);
// Moves the first n queued samples to the end of the input frame.
void drain_queue_into_input(ResamplerDriver& driver, size_t n);
// One resampler step on the input frame; appends what it produced to the
// output queue. Answers whether it produced anything.
Result<bool, ResampleError> run_resampler_step(ResamplerDriver& driver);
// Resamples every whole input chunk in the queue.
Result<bool, ResampleError> process_queued_input(ResamplerDriver& driver);
// Resamples what is left in the queue, padded with zeros to one chunk.
Result<bool, ResampleError> flush_resampler(ResamplerDriver& driver);

// A pass-through lane: samples already at the capture rate.
struct PassThroughBuffer {
  std::vector<float> samples;
};

// A lane's resampling slot.
using LaneResampler = std::variant<std::unique_ptr<ResamplerDriver>, PassThroughBuffer>;

LaneResampler pass_through_lane(size_t chunk);
LaneResampler resampled_lane(CubicResampler resampler, size_t output_chunk, size_t input_chunk);

// The next chunk: a driver's output chunk, or `n` pass-through samples; with
// `flush`, a shorter last chunk of whatever is left; otherwise none.
std::optional<std::vector<float>> take_samples(LaneResampler& slot, size_t n, bool flush);
// The same for a pass-through buffer alone.
std::optional<std::vector<float>> take_samples(PassThroughBuffer& buffer, size_t n, bool flush);

// Makes the slot an empty pass-through buffer with room for `n` samples.
void bypass_lane_resampler(LaneResampler& slot, size_t n);

// Puts a new resampler into the slot: a new driver for a pass-through slot;
// for a driver, the new resampler with fresh frames, keeping the output queue
// and emptying the input queue.
void replace_lane_resampler(LaneResampler& slot, CubicResampler resampler, size_t output_chunk,
                            size_t input_chunk);

}  // namespace velmor::resampler
