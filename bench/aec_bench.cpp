// One 1,920-sample block through the echo canceller (15 hops, the real
// models, FFTs, overlap-add, peak guard, leakage subtraction), next to the
// bare inference: the same 30 session runs on the same inputs, recorded from
// the canceller's own hops. Prints the ratio of the two and the canceller's
// real-time factor, measured in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>

#include "aec/dtln_echo_canceller.hpp"
#include "bench_signals.hpp"

namespace velmor::bench {
namespace {

constexpr size_t kBlock = 1'920;
constexpr std::array<int64_t, 3> kSpectrumShape = {1, 1, 257};
constexpr std::array<int64_t, 3> kBlockShape = {1, 1, 512};
constexpr std::array<int64_t, 4> kStateShape = {1, 2, 128, 2};

struct Fixture {
  aec::DtlnEchoCanceller canceller;
  std::vector<float> mic, reference;
  // Inputs of the 30 runs of one block, as the canceller made them.
  struct Hop {
    std::vector<float> mic_mag, ref_mag, state1, masked, ref_block, state2;
  };
  std::vector<Hop> hops;
};

std::vector<float> copy_of(std::span<const float> s) {
  return {s.begin(), s.end()};
}

// Runs a block through a second canceller by hand, hop by hop, and records
// each run's inputs.
std::vector<Fixture::Hop> record_hops(const std::vector<float>& mic,
                                      const std::vector<float>& reference) {
  auto c = aec::build_dtln_echo_canceller(aec::embedded_aec_models());
  if (!c) std::abort();
  // Warm the states up on the block first, as the timed canceller is.
  aec::LeakGainMemory leak;
  (void)aec::cancel_echo_block(*c, leak, mic, reference);
  std::vector<Fixture::Hop> hops;
  std::vector<std::complex<float>> spectrum(257), unused(257);
  for (size_t h = 0; h < kBlock / 128; ++h) {
    Fixture::Hop hop;
    auto shift = [&](std::vector<float>& b, std::span<const float> in) {
      std::copy(b.begin() + 128, b.end(), b.begin());
      std::copy_n(in.begin(), 128, b.end() - 128);
    };
    shift(c->mic_block.samples, std::span(mic).subspan(h * 128, 128));
    shift(c->reference_block.samples, std::span(reference).subspan(h * 128, 128));
    hop.mic_mag.resize(257);
    hop.ref_mag.resize(257);
    (void)aec::compute_spectrum_magnitudes(*c->fft, c->mic_block.samples, spectrum, hop.mic_mag);
    (void)aec::compute_spectrum_magnitudes(*c->fft, c->reference_block.samples, unused,
                                           hop.ref_mag);
    hop.state1 = c->stage1_state;
    const std::array<aec::TensorInput, 3> in1 = {aec::TensorInput{hop.mic_mag, kSpectrumShape},
                                                 aec::TensorInput{hop.state1, kStateShape},
                                                 aec::TensorInput{hop.ref_mag, kSpectrumShape}};
    auto out1 = c->stage1.run(in1);
    const auto mask = copy_of(*out1->find("Identity").value());
    c->stage1_state = copy_of(*out1->find("Identity_1").value());
    auto freq = c->fft->freq();
    for (size_t k = 0; k < 257; ++k) freq[k] = spectrum[k] * mask[k];
    c->fft->inverse();
    hop.masked.resize(512);
    for (size_t i = 0; i < 512; ++i) hop.masked[i] = c->fft->time()[i] / 512.0f;
    hop.ref_block = c->reference_block.samples;
    hop.state2 = c->stage2_state;
    const std::array<aec::TensorInput, 3> in2 = {aec::TensorInput{hop.masked, kBlockShape},
                                                 aec::TensorInput{hop.state2, kStateShape},
                                                 aec::TensorInput{hop.ref_block, kBlockShape}};
    auto out2 = c->stage2.run(in2);
    c->stage2_state = copy_of(*out2->find("Identity_1").value());
    hops.push_back(std::move(hop));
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
    aec::LeakGainMemory leak;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until)
      (void)aec::cancel_echo_block(fx->canceller, leak, fx->mic, fx->reference);
    return fx;
  }();
  return *f;
}

void BM_CancellerBlock(benchmark::State& state) {
  auto& f = fixture();
  aec::LeakGainMemory leak;
  for (auto _ : state) {
    auto out = aec::cancel_echo_block(f.canceller, leak, f.mic, f.reference);
    if (!out) state.SkipWithError("canceller failed");
    benchmark::DoNotOptimize(out);
  }
}

void run_bare_inference(Fixture& f) {
  for (const auto& hop : f.hops) {
    const std::array<aec::TensorInput, 3> in1 = {aec::TensorInput{hop.mic_mag, kSpectrumShape},
                                                 aec::TensorInput{hop.state1, kStateShape},
                                                 aec::TensorInput{hop.ref_mag, kSpectrumShape}};
    auto out1 = f.canceller.stage1.run(in1);
    benchmark::DoNotOptimize(out1);
    const std::array<aec::TensorInput, 3> in2 = {aec::TensorInput{hop.masked, kBlockShape},
                                                 aec::TensorInput{hop.state2, kStateShape},
                                                 aec::TensorInput{hop.ref_block, kBlockShape}};
    auto out2 = f.canceller.stage2.run(in2);
    benchmark::DoNotOptimize(out2);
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
  aec::LeakGainMemory leak;
  double canceller = 0, bare = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = aec::cancel_echo_block(f.canceller, leak, f.mic, f.reference);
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
  state.counters["rtf"] = canceller / n / 0.12;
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
    std::printf("\ncanceller block / bare inference (the same 30 runs): %.3f\n", f["ratio"]);
    std::printf("canceller real-time factor (one core, 120 ms block): %.4f\n", f["rtf"]);
    std::printf("per block: canceller %.3f ms, bare inference %.3f ms\n", f["canceller_ms"],
                f["bare_ms"]);
  }
  benchmark::Shutdown();
  return 0;
}
