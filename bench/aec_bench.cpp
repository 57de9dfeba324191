// One capture block through the echo canceller (its hops with the real
// models, FFTs, overlap-add, then the peak guard and the leakage
// subtraction), next to the bare inference: the same two model runs per hop
// on the same inputs, recorded from the canceller's own hops. Prints the
// ratio of the two and the canceller's real-time factor, measured in the
// same run.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>

#include "aec/dtln_echo_canceller.hpp"
#include "audio-actual/source.hpp"
#include "bench_signals.hpp"

namespace velmor::bench {
namespace {

using Canceller = aec::DtlnEchoCanceller;
constexpr size_t kBlock = audio::kCaptureChunkSamples;
constexpr size_t kHops = kBlock / Canceller::kHopSamples;
static_assert(kBlock % Canceller::kHopSamples == 0);
constexpr double kBlockSeconds = static_cast<double>(kBlock) / audio::kCaptureRateHz;

struct Fixture {
  Canceller canceller;
  std::vector<float> mic, reference;
  // Inputs of the model runs of one block, as the canceller made them.
  std::vector<Canceller::ModelInputs> hops;
};

// Runs a block through a second canceller hop by hop and records what each
// hop gave the models.
std::vector<Canceller::ModelInputs> record_hops(const std::vector<float>& mic,
                                                const std::vector<float>& reference) {
  auto c = aec::build_dtln_echo_canceller(aec::embedded_aec_models());
  if (!c) std::abort();
  // Warm the states up on the block first, as the timed canceller is.
  (void)c->cancel(mic, reference);
  std::vector<Canceller::ModelInputs> hops(kHops);
  std::vector<float> out(Canceller::kHopSamples);
  for (size_t h = 0; h < kHops; ++h) {
    const size_t at = h * Canceller::kHopSamples;
    if (!c->cancel_hop(std::span(mic).subspan(at, Canceller::kHopSamples),
                       std::span(reference).subspan(at, Canceller::kHopSamples), out, &hops[h]))
      std::abort();
  }
  return hops;
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto c = aec::build_dtln_echo_canceller(aec::embedded_aec_models());
    if (!c) {
      std::fprintf(stderr, "canceller: %s\n", aec::debug_text(c.error()).c_str());
      std::abort();
    }
    auto* fx = new Fixture{std::move(c).value(), {}, {}, {}};
    const auto far = speechlike(kBlock * 2, 9);
    const auto echo = echo_of(far, 40, 0.4f);
    const auto near = speechlike(kBlock * 2, 10, 0.02f);
    fx->reference.assign(far.begin() + kBlock, far.end());
    fx->mic.resize(kBlock);
    for (size_t i = 0; i < kBlock; ++i) fx->mic[i] = echo[kBlock + i] + near[kBlock + i];
    fx->hops = record_hops(fx->mic, fx->reference);
    // ONNX Runtime takes a few thousand runs to reach its steady speed here;
    // measure after that.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until)
      (void)fx->canceller.cancel(fx->mic, fx->reference);
    return fx;
  }();
  return *f;
}

void BM_CancellerBlock(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto out = f.canceller.cancel(f.mic, f.reference);
    if (!out) state.SkipWithError("canceller failed");
    benchmark::DoNotOptimize(out);
  }
}

void run_bare_inference(const Fixture& f) {
  for (const auto& hop : f.hops) {
    auto ran = f.canceller.run_models(hop);
    benchmark::DoNotOptimize(ran);
  }
}

void BM_BareInferenceBlock(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) run_bare_inference(f);
}

// Both, one after the other in every iteration, so that the ratio is not
// moved by the machine's load drifting between two separate runs.
void BM_CancellerOverBareInference(benchmark::State& state) {
  auto& f = fixture();
  double canceller = 0, bare = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = f.canceller.cancel(f.mic, f.reference);
    const auto t1 = std::chrono::steady_clock::now();
    run_bare_inference(f);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out);
    canceller += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["canceller_ms"] = canceller / n * 1e3;
  state.counters["bare_ms"] = bare / n * 1e3;
  state.counters["ratio"] = canceller / bare;
  state.counters["rtf"] = canceller / n / kBlockSeconds;
}

// Keeps the counters of the interleaved comparison.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_name.function_name == "BM_CancellerOverBareInference" && r.iterations > 0) {
        for (const auto& [name, counter] : r.counters) figures[name] = counter.value;
      }
    }
  }
  std::map<std::string, double> figures;
};

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  using namespace velmor::bench;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_CancellerBlock", BM_CancellerBlock)->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_BareInferenceBlock", BM_BareInferenceBlock)->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_CancellerOverBareInference", BM_CancellerOverBareInference)
      ->MinTime(4.0);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto& f = recorder.figures;
  if (f.count("ratio")) {
    std::printf("\ncanceller block / bare inference (the same %zu runs): %.3f\n", 2 * kHops,
                f["ratio"]);
    std::printf("canceller real-time factor (one core, %.0f ms block): %.4f\n", kBlockSeconds * 1e3,
                f["rtf"]);
    std::printf("per block: canceller %.3f ms, bare inference %.3f ms\n", f["canceller_ms"],
                f["bare_ms"]);
  }
  benchmark::Shutdown();
  return 0;
}
