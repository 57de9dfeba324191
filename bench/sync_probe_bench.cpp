// The lag probe: one block that completes an analysis window (two forward and
// one inverse FFT of 32,768 points, the lag scans and the estimator), and a
// block that only fills the rings.
#include <benchmark/benchmark.h>

#include <limits>

#include "audio-actual/source.hpp"
#include "audio-sync/sync_probe.hpp"
#include "bench_signals.hpp"

namespace velmor::bench {
namespace {

constexpr size_t kBlock = audio::kCaptureChunkSamples;

// The probe of the capture rate, analysing every `hop` samples.
audio_sync::SyncProbe probe_with_hop(uint64_t hop) {
  auto config = audio_sync::SyncProbeConfig::for_rate(audio::kCaptureRateHz);
  config.analysis_hop = hop;
  return audio_sync::new_sync_probe(config);
}

void BM_LagProbeAnalysis(benchmark::State& state) {
  // Every block analyses once the window is full.
  auto probe = probe_with_hop(kBlock);
  const auto far = speechlike(kBlock * 20, 3);
  const auto mic = echo_of(far, 480, 0.5f);
  for (size_t b = 0; b < 10; ++b)
    probe.push(std::span(mic).subspan(b * kBlock, kBlock),
               std::span(far).subspan(b * kBlock, kBlock));
  size_t b = 10;
  for (auto _ : state) {
    auto outcome = probe.push(std::span(mic).subspan(b * kBlock, kBlock),
                              std::span(far).subspan(b * kBlock, kBlock));
    if (std::holds_alternative<audio_sync::NoWindow>(outcome)) state.SkipWithError("no analysis");
    benchmark::DoNotOptimize(outcome);
    b = b + 1 < 20 ? b + 1 : 10;
  }
}
BENCHMARK(BM_LagProbeAnalysis)->Unit(benchmark::kMillisecond);

void BM_LagProbePushOnly(benchmark::State& state) {
  // No block ever completes an analysis hop.
  auto probe = probe_with_hop(std::numeric_limits<uint64_t>::max());
  const auto far = speechlike(kBlock, 3);
  for (auto _ : state) benchmark::DoNotOptimize(probe.push(far, far));
}
BENCHMARK(BM_LagProbePushOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmor::bench
