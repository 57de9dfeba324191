/*
 * Puts a resampler behind the SampleLane interface. Samples are pushed into the driver's input
 * queue, converted by process_queued_input() or flush(), and taken from the output in the sizes
 * the caller asks for. Errors of the resampler are passed on as formatted text.
 */
#include "audio-actual/capture/lane_resampler.hpp"

#include <cmath>

#include "resampler/resampler_driver.hpp"

namespace velmor::audio {

namespace {

class ResampledLane final : public SampleLane {
 public:
  explicit ResampledLane(resampler::LaneResampler slot)
      : slot_(std::move(slot)),
        driver_(*std::get<std::unique_ptr<resampler::ResamplerDriver>>(slot_)) {}

  bool resamples() const override { return true; }
  void push(std::span<const float> samples) override {
    resampler::push_input_samples(driver_, samples);
  }
  // Whole input chunks: the resampler turns each into about chunk × ratio
  // samples.
  size_t wanted(size_t n) const override {
    const size_t have = driver_.output_queue.size();
    // The answer is never 0, so a caller that reads this many samples always asks for at least
    // one.
    if (have >= n) return 1;
    const double per_step = static_cast<double>(driver_.input_chunk) * driver_.resampler.ratio();
    // With input_chunk 100 and ratio 0.5, a step yields 50 samples. For n = 120 with 20 ready, 2
    // steps need 200 inputs; if 30 are queued, 170 are wanted.
    const auto steps = static_cast<size_t>(std::ceil(static_cast<double>(n - have) / per_step));
    const size_t needed = steps * driver_.input_chunk;
    const size_t queued = driver_.input_queue.size();
    return needed > queued ? needed - queued : 1;
  }
  Result<bool, ResamplerError> process_queued_input() override {
    return convert(resampler::process_queued_input(driver_));
  }
  Result<bool, ResamplerError> flush() override {
    return convert(resampler::flush_resampler(driver_));
  }
  std::optional<std::vector<float>> take(size_t n, bool flush) override {
    return resampler::take_samples(slot_, n, flush);
  }

 private:
  static Result<bool, ResamplerError> convert(Result<bool, resampler::ResampleError> r) {
    if (!r) return fail(ResamplerError{resampler::format_resample_error(r.error())});
    return *r;
  }
  resampler::LaneResampler slot_;
  resampler::ResamplerDriver& driver_;
};

}  // namespace

Result<std::unique_ptr<SampleLane>, ResamplerError> new_resampled_lane(double ratio,
                                                                       size_t input_chunk) {
  auto built = resampler::new_lane_resampler(ratio, input_chunk);
  if (!built) return fail(ResamplerError{resampler::format_construction_error(built.error())});
  std::unique_ptr<SampleLane> lane = std::make_unique<ResampledLane>(
      resampler::resampled_lane(std::move(built).value(), input_chunk, input_chunk));
  return lane;
}

LaneResamplerFactory lane_resampler_factory() {
  return new_resampled_lane;
}

}  // namespace velmor::audio
