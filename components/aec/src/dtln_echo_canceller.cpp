/*
 * Cancels echo by sliding the microphone and reference signals through block buffers one hop at a
 * time and running two recurrent models on them. The first model turns the two magnitude spectra
 * into a mask for the microphone spectrum; the second takes the masked block, back in the time
 * domain, with the reference block and yields the samples that are overlap-added into the output.
 * The block buffers, both recurrent states and the leakage gain carry over between calls, so audio
 * must arrive in order, and reset() is needed before an unrelated stream. cancel() drives
 * cancel_hop() and then applies the peak guard and the leakage subtraction.
 */
#include "aec/dtln_echo_canceller.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "aec/models.hpp"
#include "util/log.hpp"

namespace velmor::aec {

namespace {

using C = DtlnEchoCanceller;

constexpr std::string_view kTarget = "audio_actual::capture::stream";
constexpr std::array<int64_t, 3> kSpectrumShape = {1, 1, C::kSpectrumBins};
constexpr std::array<int64_t, 3> kBlockShape = {1, 1, C::kBlockSamples};
// Layer, unit, hidden/cell.
constexpr std::array<int64_t, 4> kStateShape = {1, 2, C::kLstmUnits, 2};
// This is the product of the dimensions in kStateShape; the two must change together, because the
// state vectors are handed to the models under that shape.
constexpr size_t kStateValues = 2 * C::kLstmUnits * 2;

// Shifts the block by one hop and writes `hop` (at most a hop of samples)
// into the freed tail; missing samples stay 0.
void push_hop(std::vector<float>& block, std::span<const float> hop) {
  constexpr auto shift = static_cast<ptrdiff_t>(C::kHopSamples);
  // The copy runs forward to a lower address, so the overlapping ranges are handled correctly:
  // each sample is read before it is overwritten.
  std::copy(block.begin() + shift, block.end(), block.begin());
  const auto tail = block.end() - shift;
  std::fill(tail, block.end(), 0.0f);
  std::copy_n(hop.begin(), std::min(hop.size(), C::kHopSamples), tail);
}

// |rfft(block)| into `magnitudes`; the complex spectrum stays in fft.freq().
void spectrum_magnitudes(fft::RealFft& fft, std::span<const float> block,
                         std::span<float> magnitudes) {
  // The transform works on its own buffers, so the block stays intact for the next hop. The next
  // forward() replaces the spectrum, and a caller that still needs it has to copy it first.
  std::copy(block.begin(), block.end(), fft.time().begin());
  fft.forward();
  const auto freq = fft.freq();
  for (size_t k = 0; k < freq.size(); ++k)
    magnitudes[k] = std::hypot(freq[k].real(), freq[k].imag());
}

// Copies a named output into `dest`, which has the model's fixed size.
Result<void, AecError> copy_output(const RunOutputs& outputs, const char* name,
                                   std::span<float> dest) {
  // Output names are first checked here, not when the canceller is built: a model with other names
  // loads normally and fails on its first hop with MissingOutput.
  auto found = outputs.find(name);
  if (!found) return fail(found.error());
  if (!*found) return fail(AecError::missing_output(name));
  const auto values = **found;
  if (values.size() != dest.size()) {
    return fail(AecError::shape("ShapeError/IncompatibleShape: incompatible shapes: output " +
                                std::string(name) + " holds " + std::to_string(values.size()) +
                                " values, " + std::to_string(dest.size()) + " expected"));
  }
  std::copy(values.begin(), values.end(), dest.begin());
  return {};
}

// Runs one stage and takes its two outputs: "Identity" into `main_out` and
// "Identity_1" into the state it was given.
Result<void, AecError> run_stage(const AecInference& stage, const std::array<TensorInput, 3>& in,
                                 std::span<float> main_out, std::vector<float>& state) {
  // The state is both an input tensor over this same memory and the destination of the new state.
  // That works because the run has finished, with its results in buffers of its own, before
  // anything is copied back. If "Identity" is missing or has the wrong size, the state is left as
  // it was.
  auto outputs = stage.run(in);
  if (!outputs) return fail(AecError::ort_failed(outputs.error()));
  if (auto r = copy_output(*outputs, "Identity", main_out); !r) return r;
  return copy_output(*outputs, "Identity_1", state);
}

// The order of the three tensors is the model's input order, since run() matches them by position
// and not by name. They are views, so the buffers must stay alive and unmoved until the run
// returns.
std::array<TensorInput, 3> stage1_inputs(std::span<const float> mic_magnitudes,
                                         std::span<const float> state,
                                         std::span<const float> reference_magnitudes) {
  return {TensorInput{mic_magnitudes, kSpectrumShape}, TensorInput{state, kStateShape},
          TensorInput{reference_magnitudes, kSpectrumShape}};
}

std::array<TensorInput, 3> stage2_inputs(std::span<const float> masked,
                                         std::span<const float> state,
                                         std::span<const float> reference_block) {
  return {TensorInput{masked, kBlockShape}, TensorInput{state, kStateShape},
          TensorInput{reference_block, kBlockShape}};
}

}  // namespace

AecModels embedded_aec_models() {
  return {aec_stage1_model(), aec_stage2_model()};
}

// The blocks and states start as silence, the same condition reset() restores. The scratch buffers
// are initialised by position: three of spectrum size, one complex spectrum, then three of block
// size, so this list has to follow the order of the members.
DtlnEchoCanceller::DtlnEchoCanceller(AecInference stage1, AecInference stage2, fft::RealFft fft)
    : stage1_(std::move(stage1)),
      stage2_(std::move(stage2)),
      fft_(std::move(fft)),
      mic_block_(kBlockSamples, 0.0f),
      reference_block_(kBlockSamples, 0.0f),
      output_block_(kBlockSamples, 0.0f),
      stage1_state_(kStateValues, 0.0f),
      stage2_state_(kStateValues, 0.0f),
      scratch_{std::vector<float>(kSpectrumBins), std::vector<float>(kSpectrumBins),
               std::vector<float>(kSpectrumBins), std::vector<std::complex<float>>(kSpectrumBins),
               std::vector<float>(kBlockSamples), std::vector<float>(kBlockSamples),
               std::vector<float>(kBlockSamples)} {}

Result<DtlnEchoCanceller, AecError> build_dtln_echo_canceller(const AecModels& models) {
  // The plan comes first, so a failure there returns before a session is created.
  auto fft = fft::RealFft::plan(C::kBlockSamples);
  if (!fft) return fail(AecError::fft(fft.error().text));
  auto stage1 = create_aec_inference(models.stage1);
  if (!stage1) return fail(AecError::load_failed(stage1.error()));
  auto stage2 = create_aec_inference(models.stage2);
  if (!stage2) return fail(AecError::load_failed(stage2.error()));  // stage 1 is released here
  return DtlnEchoCanceller(std::move(stage1).value(), std::move(stage2).value(),
                           std::move(fft).value());
}

std::optional<DtlnEchoCanceller> new_dtln_echo_canceller() {
  return new_dtln_echo_canceller(embedded_aec_models());
}

std::optional<DtlnEchoCanceller> new_dtln_echo_canceller(const AecModels& models) {
  auto built = build_dtln_echo_canceller(models);
  // The failure ends here as a warning and an empty optional; a caller that needs the reason must
  // use build_dtln_echo_canceller.
  if (!built) {
    log::warn(kTarget, "aec_init_failed",
              {log::debug_field("error.message", debug_text(built.error()))});
    return std::nullopt;
  }
  return std::move(built).value();
}

void DtlnEchoCanceller::reset() {
  // The sessions and the transform plan are kept, so a reset costs no model loading. The scratch
  // buffers need no clearing, because cancel_hop writes each of them before reading it.
  std::fill(stage1_state_.begin(), stage1_state_.end(), 0.0f);
  std::fill(stage2_state_.begin(), stage2_state_.end(), 0.0f);
  for (auto* b : {&mic_block_, &reference_block_, &output_block_})
    std::fill(b->begin(), b->end(), 0.0f);
  leak_.clear();
}

Result<void, AecError> DtlnEchoCanceller::cancel_hop(std::span<const float> mic,
                                                     std::span<const float> reference,
                                                     std::span<float> out, ModelInputs* inputs) {
  auto& s = scratch_;
  // Input beyond one hop is cut off, and a shorter input is padded with zeros by push_hop, so the
  // blocks advance by exactly one hop whatever the lengths.
  push_hop(mic_block_, mic.first(std::min(mic.size(), kHopSamples)));
  push_hop(reference_block_, reference.first(std::min(reference.size(), kHopSamples)));

  spectrum_magnitudes(fft_, mic_block_, s.mic_magnitudes);
  // The microphone's spectrum is kept for the mask.
  std::copy(fft_.freq().begin(), fft_.freq().end(), s.mic_spectrum.begin());
  // This second transform overwrites the spectrum in fft_, which is why the microphone's had to be
  // copied out before it.
  spectrum_magnitudes(fft_, reference_block_, s.reference_magnitudes);
  // The capture must happen before the run, which replaces stage1_state_ with the state for the
  // next hop. The same holds for stage2_state_ further down.
  if (inputs) {
    inputs->mic_magnitudes = s.mic_magnitudes;
    inputs->state1 = stage1_state_;
    inputs->reference_magnitudes = s.reference_magnitudes;
  }
  if (auto r =
          run_stage(stage1_, stage1_inputs(s.mic_magnitudes, stage1_state_, s.reference_magnitudes),
                    s.mask, stage1_state_);
      !r)
    return r;

  auto freq = fft_.freq();
  // The mask holds real factors, so it changes the magnitude of a bin and leaves the microphone's
  // phase: a bin 3+4i with mask 0.5 becomes 1.5+2i, its magnitude going from 5 to 2.5.
  for (size_t k = 0; k < kSpectrumBins; ++k) freq[k] = s.mic_spectrum[k] * s.mask[k];
  fft_.inverse();
  // An unnormalised forward and inverse pair multiplies the signal by the block length; this
  // factor takes that out again.
  const float inverse_scale = 1.0f / static_cast<float>(kBlockSamples);
  const auto time = fft_.time();
  for (size_t i = 0; i < kBlockSamples; ++i) s.masked[i] = time[i] * inverse_scale;
  std::copy(reference_block_.begin(), reference_block_.end(), s.reference_time.begin());
  if (inputs) {
    inputs->masked_block = s.masked;
    inputs->state2 = stage2_state_;
    inputs->reference_block = s.reference_time;
  }
  if (auto r = run_stage(stage2_, stage2_inputs(s.masked, stage2_state_, s.reference_time),
                         s.block_out, stage2_state_);
      !r)
    return r;

  auto& acc = output_block_;
  constexpr auto shift = static_cast<ptrdiff_t>(kHopSamples);
  // Overlap-add: the accumulator moves on by one hop, its freed tail is zeroed, and the new block
  // is added over its full length. The first hop is then finished, since later blocks start beyond
  // it, and is what goes out. Without the zeroed tail, old samples would be summed a second time.
  std::copy(acc.begin() + shift, acc.end(), acc.begin());
  std::fill(acc.end() - shift, acc.end(), 0.0f);
  for (size_t i = 0; i < acc.size(); ++i) acc[i] += s.block_out[i];
  std::copy_n(acc.begin(), std::min(out.size(), kHopSamples), out.begin());
  return {};
}

Result<void, AecError> DtlnEchoCanceller::run_models(const ModelInputs& in) const {
  // Both stages run on the inputs given, and their outputs are dropped. No member changes, so this
  // can be called between hops without disturbing the stream; the second stage uses
  // in.masked_block and not the first stage's result.
  auto out1 = stage1_.run(stage1_inputs(in.mic_magnitudes, in.state1, in.reference_magnitudes));
  if (!out1) return fail(AecError::ort_failed(out1.error()));
  auto out2 = stage2_.run(stage2_inputs(in.masked_block, in.state2, in.reference_block));
  if (!out2) return fail(AecError::ort_failed(out2.error()));
  return {};
}

Result<SharedSamples, AecError> DtlnEchoCanceller::cancel(std::span<const float> mic,
                                                          std::span<const float> reference) {
  const size_t n = std::min(mic.size(), reference.size());
  // An empty side returns an empty result before any state is touched, so such a call leaves the
  // stream where it was.
  if (n == 0) return SharedSamples(std::make_shared<const std::vector<float>>());

  std::vector<float> out(n, 0.0f);
  // The output trails the input by a block less a hop: each output sample
  // belongs to the reference sample that many places earlier, the first
  // ones still in the block buffer from the last call.
  const size_t trail = kOutputDelay;
  // This has to be filled before the hops run, because cancel_hop shifts reference_block_ and the
  // old history would be lost.
  std::vector<float> paired_reference(n, 0.0f);
  const auto& history = reference_block_;
  for (size_t i = 0; i < n; ++i) {
    // For i = 0 this reads the sample `trail` places before the end of the history, for i = trail
    // - 1 its last one, and from i = trail on it continues with reference[0], so the sequence has
    // no gap or repeat.
    paired_reference[i] = i < trail ? history[history.size() - trail + i] : reference[i - trail];
  }

  const std::span<float> whole(out);
  for (size_t h = 0; h < n / kHopSamples; ++h) {
    const size_t at = h * kHopSamples;
    if (auto r = cancel_hop(mic.subspan(at, kHopSamples), reference.subspan(at, kHopSamples),
                            whole.subspan(at, kHopSamples));
        !r)
      return fail(r.error());
  }

  // Peak guard: never hand on a clipping block.
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  if (peak > 1.0f) {
    // The whole result is scaled by one factor, which keeps its shape: with a peak of 2.0 the
    // scale is 0.495 and the loudest sample ends at 0.99. A peak of exactly 1.0 is left alone.
    const float scale = 0.99f / peak;
    for (float& v : out) v *= scale;
  }
  // This comes after the guard, so the gain is estimated on the samples as scaled; the subtraction
  // limits what it changes to the range -1 to 1 itself.
  subtract_leakage(out, paired_reference, leak_);
  return SharedSamples(std::make_shared<const std::vector<float>>(std::move(out)));
}

}  // namespace velmor::aec
