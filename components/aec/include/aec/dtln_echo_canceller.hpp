// The two-stage DTLN-aec echo canceller (128 LSTM units per layer) and the
// linear leakage subtraction after it.
//
// Per hop of 128 samples at 16 kHz: stage 1 predicts a spectral mask from the
// magnitude spectra of the last 512 microphone and reference samples; stage 2
// refines the masked microphone block in the time domain with the reference
// block beside it; the 512-sample outputs are overlap-added. The output
// trails the microphone by 384 samples (the models' own block delay).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "aec/aec_error.hpp"
#include "aec/inference.hpp"
#include "audio-sync/real_fft.hpp"
#include "util/result.hpp"

namespace velmor::aec {

inline constexpr size_t AEC_BLOCK_SAMPLES = 512;
inline constexpr size_t AEC_BLOCK_SHIFT = 128;
inline constexpr size_t AEC_SPECTRUM_BINS = AEC_BLOCK_SAMPLES / 2 + 1;
// [1, 2, 128, 2]: layer, unit, hidden/cell.
inline constexpr size_t AEC_STATE_VALUES = 2 * 128 * 2;

using SharedSamples = std::shared_ptr<const std::vector<float>>;

// A sliding block: each hop drops the oldest `block_shift` samples.
struct AecBlockBuffer {
  std::vector<float> samples = std::vector<float>(AEC_BLOCK_SAMPLES, 0.0f);
  size_t block_len = AEC_BLOCK_SAMPLES;
  size_t block_shift = AEC_BLOCK_SHIFT;
};

struct DtlnEchoCanceller {
  DtlnEchoCanceller(AecInference s1, AecInference s2, std::shared_ptr<audio_sync::RealFft> plans)
      : stage1(std::move(s1)), stage2(std::move(s2)), fft(std::move(plans)) {}

  AecInference stage1;
  AecInference stage2;
  AecBlockBuffer mic_block;
  AecBlockBuffer reference_block;
  AecBlockBuffer output_block;  // the overlap-add accumulator
  // Forward and inverse real FFT of 512 points.
  std::shared_ptr<audio_sync::RealFft> fft;
  std::vector<float> stage1_state = std::vector<float>(AEC_STATE_VALUES, 0.0f);
  std::vector<float> stage2_state = std::vector<float>(AEC_STATE_VALUES, 0.0f);
  size_t block_len = AEC_BLOCK_SAMPLES;
  size_t block_shift = AEC_BLOCK_SHIFT;
};

// The model bytes a canceller is built from.
struct AecModels {
  std::span<const std::byte> stage1;
  std::span<const std::byte> stage2;
};
// The two models embedded in the program.
AecModels embedded_aec_models();

// Builds a canceller from the embedded models; on failure logs the warning
// "aec_init_failed" with the error's debug text and answers none.
std::optional<DtlnEchoCanceller> new_dtln_echo_canceller();
std::optional<DtlnEchoCanceller> new_dtln_echo_canceller(const AecModels& models);

// The same without logging: the error instead of none.
Result<DtlnEchoCanceller, AecError> build_dtln_echo_canceller(const AecModels& models);

// The smoothed leakage gain, carried from block to block; emptied whenever
// the canceller is built, reset or realigned.
struct LeakGainMemory {
  bool present = false;
  float gain = 0.0f;
  void clear() { *this = {}; }
};

// Runs the canceller over min(|mic|, |reference|) samples in whole hops (a
// tail shorter than a hop stays 0), then the peak guard and the leakage
// subtraction. States, buffers and the memory are updated in place; on an
// error the hops already done stay done.
Result<SharedSamples, AecError> cancel_echo_block(DtlnEchoCanceller& canceller,
                                                  LeakGainMemory& leak, std::span<const float> mic,
                                                  std::span<const float> reference);

// Zero states and zero buffers: the next block starts from silence.
void reset_aec_state(DtlnEchoCanceller& canceller);

// |rfft(buffer)| into `magnitudes`, keeping the complex spectrum.
Result<void, AecError> compute_spectrum_magnitudes(audio_sync::RealFft& fft,
                                                   std::span<const float> buffer,
                                                   std::span<std::complex<float>> spectrum,
                                                   std::span<float> magnitudes);

// Removes from `output` what is still a scaled copy of `reference` (the
// first |output| samples of it), with a gain smoothed through `leak`.
void subtract_leakage(std::span<float> output, std::span<const float> reference,
                      LeakGainMemory& leak);

}  // namespace velmor::aec
