// The lane resampler per 120 ms capture block: device samples pushed one at a
// time, resampled in whole input chunks, one 1,920-sample chunk taken out.
// x_realtime is audio time over processing time.
#include <benchmark/benchmark.h>

#include "bench_signals.hpp"
#include "resampler/resampler_driver.hpp"

namespace velmor::bench {
namespace {

void BM_ResamplerPerBlock(benchmark::State& state) {
  const auto device_rate = static_cast<uint32_t>(state.range(0));
  auto built = resampler::new_lane_resampler(16'000.0 / device_rate, 1'920);
  resampler::LaneResampler slot = resampler::resampled_lane(std::move(built).value(), 1'920, 1'920);
  auto& driver = *std::get<std::unique_ptr<resampler::ResamplerDriver>>(slot);
  const auto input = speechlike(device_rate * 2, 5);
  size_t pos = 0;
  for (auto _ : state) {
    std::optional<std::vector<float>> chunk;
    while (!(chunk = resampler::take_samples(slot, 1'920, false))) {
      resampler::push_input_sample(driver, input[pos]);
      pos = pos + 1 < input.size() ? pos + 1 : 0;
      // As a lane's poll does: try the resampler after every sample.
      if (!resampler::process_queued_input(driver)) state.SkipWithError("resampler failed");
    }
    benchmark::DoNotOptimize(chunk);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.12,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResamplerPerBlock)->Arg(48'000)->Arg(44'100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmor::bench
