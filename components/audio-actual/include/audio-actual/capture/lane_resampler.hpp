// The lane resampler the sources build when a device runs at another rate
// than the capture's: the cubic resampler behind the lanes' SampleLane
// interface.
#pragma once

#include <cstddef>
#include <memory>

#include "audio-actual/lane.hpp"
#include "util/result.hpp"

namespace velmor::audio {

// ratio = capture rate / device rate (above 0); a fixed input chunk and
// chunks of `input_chunk` samples out.
Result<std::unique_ptr<SampleLane>, ResamplerError> new_resampled_lane(double ratio,
                                                                       size_t input_chunk);

// new_resampled_lane, as the openers take it.
LaneResamplerFactory lane_resampler_factory();

}  // namespace velmor::audio
