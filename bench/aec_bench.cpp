// One 1,920-sample block through the echo canceller (15 hops, the real
// models, FFTs, overlap-add, peak guard, leakage subtraction), next to the
// bare inference: the same 30 session runs on the same inputs, recorded from
// the canceller's own hops. Prints the ratio of the two and the canceller's
// real-time factor, measured in the same run.
#include <benchmark/benchmark.h>

#include <array>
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

void BM_BareInferenceBlock(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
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
}

// Remembers the mean time per iteration of every benchmark it reports.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e9;  // ns unit
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  using namespace velmor::bench;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_CancellerBlock", BM_CancellerBlock)->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_BareInferenceBlock", BM_BareInferenceBlock)->MinTime(2.0);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const auto c = recorder.seconds.find("BM_CancellerBlock");
  const auto b = recorder.seconds.find("BM_BareInferenceBlock");
  if (c != recorder.seconds.end() && b != recorder.seconds.end()) {
    std::printf("\ncanceller block / bare inference (30 runs): %.3f\n", c->second / b->second);
    std::printf("canceller real-time factor (one core, 120 ms block): %.4f\n", c->second / 0.12);
    std::printf("bare inference per block: %.3f ms, canceller per block: %.3f ms\n",
                b->second * 1e3, c->second * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
