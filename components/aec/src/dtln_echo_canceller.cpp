#include "aec/dtln_echo_canceller.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "aec/models.hpp"
#include "util/log.hpp"

namespace velmor::aec {

namespace {

constexpr std::string_view kTarget = "audio_actual::capture::stream";
constexpr std::array<int64_t, 3> kSpectrumShape = {1, 1, AEC_SPECTRUM_BINS};
constexpr std::array<int64_t, 3> kBlockShape = {1, 1, AEC_BLOCK_SAMPLES};
constexpr std::array<int64_t, 4> kStateShape = {1, 2, 128, 2};

std::string length_text(const char* what, size_t expected, size_t actual) {
  return std::string(what) + "(" + std::to_string(expected) + ", " + std::to_string(actual) + ")";
}

// Shifts the block by one hop and writes `hop` (at most block_shift samples)
// into the freed tail; missing samples stay 0.
void push_hop(AecBlockBuffer& b, std::span<const float> hop) {
  auto& s = b.samples;
  std::copy(s.begin() + static_cast<ptrdiff_t>(b.block_shift), s.end(), s.begin());
  auto tail = s.begin() + static_cast<ptrdiff_t>(b.block_len - b.block_shift);
  std::fill(tail, s.end(), 0.0f);
  std::copy_n(hop.begin(), std::min(hop.size(), b.block_shift), tail);
}

// Copies a named output into `dest`, which has the model's fixed size.
Result<void, AecError> copy_output(const RunOutputs& outputs, const char* name,
                                   std::span<float> dest) {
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
  auto outputs = stage.run(in);
  if (!outputs) return fail(AecError::ort_failed(outputs.error()));
  if (auto r = copy_output(*outputs, "Identity", main_out); !r) return r;
  return copy_output(*outputs, "Identity_1", state);
}

}  // namespace

AecModels embedded_aec_models() {
  return {aec_stage1_model(), aec_stage2_model()};
}

Result<DtlnEchoCanceller, AecError> build_dtln_echo_canceller(const AecModels& models) {
  auto fft = audio_sync::RealFft::plan(AEC_BLOCK_SAMPLES);
  if (!fft) return fail(AecError::fft(fft.error().text));
  auto stage1 = create_aec_inference(models.stage1);
  if (!stage1) return fail(AecError::load_failed(stage1.error()));
  auto stage2 = create_aec_inference(models.stage2);
  if (!stage2) return fail(AecError::load_failed(stage2.error()));  // stage 1 is released here
  return DtlnEchoCanceller(std::move(stage1).value(), std::move(stage2).value(),
                           std::make_shared<audio_sync::RealFft>(std::move(fft).value()));
}

std::optional<DtlnEchoCanceller> new_dtln_echo_canceller() {
  return new_dtln_echo_canceller(embedded_aec_models());
}

std::optional<DtlnEchoCanceller> new_dtln_echo_canceller(const AecModels& models) {
  auto built = build_dtln_echo_canceller(models);
  if (!built) {
    log::warn(kTarget, "aec_init_failed",
              {log::debug_field("error.message", debug_text(built.error()))});
    return std::nullopt;
  }
  return std::move(built).value();
}

void reset_aec_state(DtlnEchoCanceller& c) {
  std::fill(c.stage1_state.begin(), c.stage1_state.end(), 0.0f);
  std::fill(c.stage2_state.begin(), c.stage2_state.end(), 0.0f);
  for (auto* b : {&c.mic_block, &c.reference_block, &c.output_block})
    std::fill(b->samples.begin(), b->samples.end(), 0.0f);
}

Result<void, AecError> compute_spectrum_magnitudes(audio_sync::RealFft& fft,
                                                   std::span<const float> buffer,
                                                   std::span<std::complex<float>> spectrum,
                                                   std::span<float> magnitudes) {
  if (buffer.size() != fft.len())
    return fail(AecError::fft(length_text("InputBuffer", fft.len(), buffer.size())));
  if (spectrum.size() != fft.bins() || magnitudes.size() != fft.bins()) {
    return fail(AecError::fft(length_text("OutputBuffer", fft.bins(), spectrum.size())));
  }
  std::copy(buffer.begin(), buffer.end(), fft.time().begin());
  fft.forward();
  const auto freq = fft.freq();
  for (size_t k = 0; k < freq.size(); ++k) {
    spectrum[k] = freq[k];
    magnitudes[k] = std::hypot(freq[k].real(), freq[k].imag());
  }
  return {};
}

Result<SharedSamples, AecError> cancel_echo_block(DtlnEchoCanceller& c, LeakGainMemory& leak,
                                                  std::span<const float> mic,
                                                  std::span<const float> reference) {
  const size_t n = std::min(mic.size(), reference.size());
  if (n == 0) return SharedSamples(std::make_shared<const std::vector<float>>());

  std::vector<float> out(n, 0.0f);
  // Working set of one block.
  std::vector<float> mic_mag(AEC_SPECTRUM_BINS), ref_mag(AEC_SPECTRUM_BINS),
      mask(AEC_SPECTRUM_BINS);
  std::vector<std::complex<float>> mic_spectrum(AEC_SPECTRUM_BINS), ref_spectrum(AEC_SPECTRUM_BINS);
  std::vector<float> masked(AEC_BLOCK_SAMPLES), ref_time(AEC_BLOCK_SAMPLES),
      block_out(AEC_BLOCK_SAMPLES);
  auto& fft = *c.fft;
  const size_t shift = c.block_shift;
  const float inverse_scale = 1.0f / static_cast<float>(c.block_len);

  const std::array<TensorInput, 3> stage1_in = {TensorInput{mic_mag, kSpectrumShape},
                                                TensorInput{c.stage1_state, kStateShape},
                                                TensorInput{ref_mag, kSpectrumShape}};
  const std::array<TensorInput, 3> stage2_in = {TensorInput{masked, kBlockShape},
                                                TensorInput{c.stage2_state, kStateShape},
                                                TensorInput{ref_time, kBlockShape}};

  // The output trails the input by a block less a hop: each output sample
  // belongs to the reference sample that many places earlier, the first
  // ones still in the block buffer from the last call.
  const size_t trail = c.block_len - shift;
  std::vector<float> paired_reference(n, 0.0f);
  const auto& history = c.reference_block.samples;
  for (size_t i = 0; i < n; ++i) {
    paired_reference[i] = i < trail ? history[history.size() - trail + i] : reference[i - trail];
  }

  const size_t hops = n / shift;
  for (size_t h = 0; h < hops; ++h) {
    push_hop(c.mic_block, mic.subspan(h * shift, shift));
    push_hop(c.reference_block, reference.subspan(h * shift, shift));

    if (auto r = compute_spectrum_magnitudes(fft, c.mic_block.samples, mic_spectrum, mic_mag); !r)
      return fail(r.error());
    if (auto r = compute_spectrum_magnitudes(fft, c.reference_block.samples, ref_spectrum, ref_mag);
        !r)
      return fail(r.error());
    if (auto r = run_stage(c.stage1, stage1_in, mask, c.stage1_state); !r) return fail(r.error());

    auto freq = fft.freq();
    for (size_t k = 0; k < AEC_SPECTRUM_BINS; ++k) freq[k] = mic_spectrum[k] * mask[k];
    fft.inverse();
    const auto time = fft.time();
    for (size_t i = 0; i < AEC_BLOCK_SAMPLES; ++i) masked[i] = time[i] * inverse_scale;
    std::copy(c.reference_block.samples.begin(), c.reference_block.samples.end(), ref_time.begin());

    if (auto r = run_stage(c.stage2, stage2_in, block_out, c.stage2_state); !r)
      return fail(r.error());

    auto& acc = c.output_block.samples;
    std::copy(acc.begin() + static_cast<ptrdiff_t>(shift), acc.end(), acc.begin());
    std::fill(acc.end() - static_cast<ptrdiff_t>(shift), acc.end(), 0.0f);
    for (size_t i = 0; i < acc.size(); ++i) acc[i] += block_out[i];
    std::copy_n(acc.begin(), shift, out.begin() + static_cast<ptrdiff_t>(h * shift));
  }

  // Peak guard: never hand on a clipping block.
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  if (peak > 1.0f) {
    const float scale = 0.99f / peak;
    for (float& v : out) v *= scale;
  }
  subtract_leakage(out, paired_reference, leak);
  return SharedSamples(std::make_shared<const std::vector<float>>(std::move(out)));
}

}  // namespace velmor::aec
