// The lag probe: one block that completes an analysis window (two forward and
// one inverse FFT of 32,768 points, the lag scans and the estimator), and a
// block that only fills the rings.
#include <benchmark/benchmark.h>

#include "audio-sync/sync_probe.hpp"
#include "bench_signals.hpp"

namespace velmor::bench {
namespace {

constexpr size_t kBlock = 1'920;

void BM_LagProbeAnalysis(benchmark::State& state) {
  auto probe = audio_sync::new_sync_probe(16'000);
  const auto far = speechlike(kBlock * 20, 3);
  const auto mic = echo_of(far, 480, 0.5f);
  for (size_t b = 0; b < 10; ++b)
    audio_sync::probe_push_block(probe, std::span(mic).subspan(b * kBlock, kBlock),
                                 std::span(far).subspan(b * kBlock, kBlock));
  size_t b = 10;
  for (auto _ : state) {
    probe.since_analysis = audio_sync::LAG_ANALYSIS_HOP;  // make this block analyse
    auto outcome = audio_sync::probe_push_block(probe, std::span(mic).subspan(b * kBlock, kBlock),
                                                std::span(far).subspan(b * kBlock, kBlock));
    if (std::holds_alternative<audio_sync::NoWindow>(outcome)) state.SkipWithError("no analysis");
    benchmark::DoNotOptimize(outcome);
    b = b + 1 < 20 ? b + 1 : 10;
  }
}
BENCHMARK(BM_LagProbeAnalysis)->Unit(benchmark::kMillisecond);

void BM_LagProbePushOnly(benchmark::State& state) {
  auto probe = audio_sync::new_sync_probe(16'000);
  const auto far = speechlike(kBlock, 3);
  for (auto _ : state) {
    probe.since_analysis = 0;
    benchmark::DoNotOptimize(audio_sync::probe_push_block(probe, far, far));
  }
}
BENCHMARK(BM_LagProbePushOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmor::bench
