// The two-stage DTLN-aec echo canceller (128 LSTM units per layer) and the
// linear leakage subtraction after it.
//
// Per hop of 128 samples at 16 kHz: stage 1 predicts a spectral mask from the
// magnitude spectra of the last 512 microphone and reference samples; stage 2
// refines the masked microphone block in the time domain with the reference
// block beside it; the 512-sample outputs are overlap-added. The output
// trails the microphone by 384 samples (the models' own block delay).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "aec/aec_error.hpp"
#include "aec/inference.hpp"
#include "aec/leakage.hpp"
#include "fft/real_fft.hpp"
#include "util/result.hpp"

namespace velmor::aec {

using SharedSamples = std::shared_ptr<const std::vector<float>>;

// The model bytes a canceller is built from.
struct AecModels {
  std::span<const std::byte> stage1;
  std::span<const std::byte> stage2;
};
// The two models embedded in the program.
AecModels embedded_aec_models();

class DtlnEchoCanceller {
 public:
  // The models' sample rate, block and hop.
  static constexpr uint32_t kSampleRateHz = 16'000;
  static constexpr size_t kBlockSamples = 512;
  static constexpr size_t kHopSamples = 128;
  static constexpr size_t kSpectrumBins = kBlockSamples / 2 + 1;
  static constexpr size_t kLstmUnits = 128;
  // How far the output trails the microphone: a block less a hop.
  static constexpr size_t kOutputDelay = kBlockSamples - kHopSamples;
  static_assert(kBlockSamples % kHopSamples == 0, "the overlap-add needs whole hops per block");

  // Runs the canceller over min(|mic|, |reference|) samples in whole hops (a
  // tail shorter than a hop stays 0), then the peak guard and the leakage
  // subtraction. On an error the hops already done stay done.
  Result<SharedSamples, AecError> cancel(std::span<const float> mic,
                                         std::span<const float> reference);

  // The inputs of one hop's two model runs, in each model's input order.
  struct ModelInputs {
    std::vector<float> mic_magnitudes, state1, reference_magnitudes;
    std::vector<float> masked_block, state2, reference_block;
  };
  // One hop of cancel() without the peak guard and the leakage subtraction:
  // takes kHopSamples of each lane and writes kHopSamples of output; with
  // `inputs`, copies there what the two models were given.
  Result<void, AecError> cancel_hop(std::span<const float> mic, std::span<const float> reference,
                                    std::span<float> out, ModelInputs* inputs = nullptr);
  // Runs both models once on `inputs` and drops what they answer; the
  // canceller's states stay as they are. For measuring the inference alone.
  Result<void, AecError> run_models(const ModelInputs& inputs) const;

  // Zero states, zero buffers and no leakage memory: the next block starts
  // from silence.
  void reset();
  // Only the leakage memory goes: the lanes were realigned.
  void forget_leakage() { leak_.clear(); }

 private:
  friend Result<DtlnEchoCanceller, AecError> build_dtln_echo_canceller(const AecModels& models);
  DtlnEchoCanceller(AecInference stage1, AecInference stage2, fft::RealFft fft);

  AecInference stage1_;
  AecInference stage2_;
  // Forward and inverse real FFT of kBlockSamples points, planned for this
  // canceller alone.
  fft::RealFft fft_;
  // Sliding blocks of kBlockSamples: each hop drops the oldest kHopSamples.
  std::vector<float> mic_block_, reference_block_;
  std::vector<float> output_block_;  // the overlap-add accumulator
  std::vector<float> stage1_state_, stage2_state_;
  LeakGainMemory leak_;
  // The working set of a hop, kept from hop to hop.
  struct Scratch {
    std::vector<float> mic_magnitudes, reference_magnitudes, mask;
    std::vector<std::complex<float>> mic_spectrum;
    std::vector<float> masked, reference_time, block_out;
  };
  Scratch scratch_;
};

// Builds a canceller from the embedded models; on failure logs the warning
// "aec_init_failed" with the error's debug text and answers none.
std::optional<DtlnEchoCanceller> new_dtln_echo_canceller();
std::optional<DtlnEchoCanceller> new_dtln_echo_canceller(const AecModels& models);

// The same without logging: the error instead of none.
Result<DtlnEchoCanceller, AecError> build_dtln_echo_canceller(const AecModels& models);

}  // namespace velmor::aec
