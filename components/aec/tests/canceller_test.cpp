#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "aec/dtln_echo_canceller.hpp"
#include "aec/models.hpp"
#include "support/aec_test_support.hpp"

namespace velmor::aec {
namespace {

using testing_support::read_fixture;

// Models with the real interface whose stage 1 masks nothing and whose stage
// 2 hands the masked microphone block straight back: the canceller then
// overlap-adds four copies of each microphone block, so its output is the
// microphone times 4, 384 samples late. Any slip in hop order, buffer shift,
// input position or overlap-add shows as a wrong sample.
class PassThroughCanceller : public testing::Test {
 protected:
  void SetUp() override {
    stage1_ = read_fixture("passthrough_stage1.onnx");
    stage2_ = read_fixture("passthrough_stage2.onnx");
    auto built = build_dtln_echo_canceller({stage1_, stage2_});
    ASSERT_TRUE(built) << debug_text(built.error());
    canceller_.emplace(std::move(built).value());
  }

  static std::vector<float> noise(size_t n, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
  }

  std::vector<std::byte> stage1_, stage2_;
  std::optional<DtlnEchoCanceller> canceller_;
};

TEST_F(PassThroughCanceller, OutputIsTheMicrophoneTimesFourTrailingBy384) {
  const auto mic = noise(4 * 1'920, 0.2f, 1);
  const std::vector<float> silent_reference(1'920, 0.0f);
  std::vector<float> out;
  for (size_t b = 0; b < 4; ++b) {
    auto block = canceller_->cancel(std::span(mic).subspan(b * 1'920, 1'920), silent_reference);
    ASSERT_TRUE(block) << debug_text(block.error());
    ASSERT_EQ((*block)->size(), 1'920u);
    out.insert(out.end(), (*block)->begin(), (*block)->end());
  }
  for (size_t i = 0; i < out.size(); ++i) {
    const float want = i >= 384 ? 4.0f * mic[i - 384] : 0.0f;
    ASSERT_NEAR(out[i], want, 2e-5f) << i;
  }
}

// The microphone is a scaled copy of the reference: the pass-through output
// is then the reference itself, 384 samples late, and the leakage step must
// remove it by pairing each output sample with the reference sample it came
// from, not with the one beside it in time.
TEST_F(PassThroughCanceller, LeakageIsMeasuredAgainstTheReferenceOfEachOutputSample) {
  const auto reference = noise(4 * 1'920, 0.2f, 7);
  std::vector<float> mic(reference.size());
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = 0.25f * reference[i];
  double before = 0, after = 0;
  for (size_t b = 0; b < 4; ++b) {
    const auto m = std::span(mic).subspan(b * 1'920, 1'920);
    auto block = canceller_->cancel(m, std::span(reference).subspan(b * 1'920, 1'920));
    ASSERT_TRUE(block);
    if (b == 0) continue;  // the first block starts from silence
    for (size_t i = 0; i < 1'920; ++i) {
      const double leaked = reference[b * 1'920 + i - 384];
      before += leaked * leaked;
      after += static_cast<double>((**block)[i]) * (**block)[i];
    }
  }
  EXPECT_LT(10.0 * std::log10(after / before), -40.0);
}

TEST_F(PassThroughCanceller, ResetStartsFromSilence) {
  const auto mic = noise(1'920, 0.2f, 2);
  const std::vector<float> reference(1'920, 0.0f);
  ASSERT_TRUE(canceller_->cancel(mic, reference));
  canceller_->reset();
  auto again = canceller_->cancel(mic, reference);
  ASSERT_TRUE(again);
  for (size_t i = 0; i < 384; ++i) ASSERT_NEAR((**again)[i], 0.0f, 1e-6f) << i;
  EXPECT_NEAR((**again)[384], 4.0f * mic[0], 2e-5f);
}

TEST_F(PassThroughCanceller, BlockLengths) {
  const std::vector<float> reference(1'930, 0.0f);
  const auto mic = noise(1'930, 0.2f, 3);

  auto empty = canceller_->cancel({}, reference);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(*empty);
  EXPECT_TRUE((*empty)->empty());

  // 15 whole hops; the last 10 samples get no canceller output.
  auto odd = canceller_->cancel(mic, reference);
  ASSERT_TRUE(odd);
  ASSERT_EQ((*odd)->size(), 1'930u);
  EXPECT_NEAR((**odd)[1'919], 4.0f * mic[1'919 - 384], 2e-5f);
  for (size_t i = 1'920; i < 1'930; ++i) EXPECT_EQ((**odd)[i], 0.0f);

  // The shorter lane decides.
  auto shorter = canceller_->cancel(mic, std::span(reference).first(256));
  ASSERT_TRUE(shorter);
  EXPECT_EQ((*shorter)->size(), 256u);
}

TEST_F(PassThroughCanceller, PeakGuardScalesAClippingBlock) {
  // A constant 0.5 comes out as 2.0 once four blocks overlap.
  const std::vector<float> mic(1'920, 0.5f);
  const std::vector<float> reference(1'920, 0.0f);
  auto out = canceller_->cancel(mic, reference);
  ASSERT_TRUE(out);
  const float peak = *std::max_element((*out)->begin(), (*out)->end());
  EXPECT_NEAR(peak, 0.99f, 1e-5f);
  EXPECT_NEAR((**out)[383], 0.0f, 1e-6f);
  for (size_t i = 384; i < 1'920; ++i) ASSERT_NEAR((**out)[i], 2.0f * 0.495f, 1e-5f) << i;
}

// The hook the benchmark times is the hop cancel() runs: hop by hop, a
// second canceller gives the same output, and re-running the models on the
// inputs it recorded leaves its state where it was.
TEST_F(PassThroughCanceller, HopsAreTheBlocksStepsAndRerunningTheModelsChangesNothing) {
  using C = DtlnEchoCanceller;
  auto hops = build_dtln_echo_canceller({stage1_, stage2_});
  ASSERT_TRUE(hops) << debug_text(hops.error());
  const auto mic = noise(2 * 1'920, 0.2f, 4);
  const std::vector<float> silent_reference(1'920, 0.0f);
  for (size_t b = 0; b < 2; ++b) {
    const auto block = std::span(mic).subspan(b * 1'920, 1'920);
    auto whole = canceller_->cancel(block, silent_reference);
    ASSERT_TRUE(whole);
    std::vector<float> out(C::kHopSamples);
    for (size_t at = 0; at < 1'920; at += C::kHopSamples) {
      C::ModelInputs inputs;
      ASSERT_TRUE(hops->cancel_hop(block.subspan(at, C::kHopSamples),
                                   std::span(silent_reference).subspan(at, C::kHopSamples), out,
                                   &inputs));
      ASSERT_EQ(inputs.mic_magnitudes.size(), C::kSpectrumBins);
      ASSERT_EQ(inputs.reference_block.size(), C::kBlockSamples);
      ASSERT_TRUE(hops->run_models(inputs));
      for (size_t i = 0; i < C::kHopSamples; ++i)
        ASSERT_EQ(out[i], (**whole)[at + i]) << "block " << b << " sample " << at + i;
    }
  }
}

TEST(EmbeddedModels, AreTheDtlnAecFilesWithTheirInterface) {
  EXPECT_EQ(aec_stage1_model().size(), 1'986'430u);
  EXPECT_EQ(aec_stage2_model().size(), 5'264'033u);
  auto canceller = build_dtln_echo_canceller(embedded_aec_models());
  ASSERT_TRUE(canceller) << debug_text(canceller.error());
  auto stage1 = create_aec_inference(embedded_aec_models().stage1);
  auto stage2 = create_aec_inference(embedded_aec_models().stage2);
  ASSERT_TRUE(stage1 && stage2);
  const auto names = [](const std::vector<ModelPort>& ports) {
    std::vector<std::string> out;
    for (const auto& p : ports) out.push_back(p.name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(stage1->inputs()), (V{"input_3", "input_5", "input_4"}));
  EXPECT_EQ(names(stage2->inputs()), (V{"input_6", "input_8", "input_7"}));
  EXPECT_EQ(names(stage1->outputs()), (V{"Identity", "Identity_1"}));
  EXPECT_EQ(stage2->inputs()[1].shape, (std::vector<int64_t>{1, 2, 128, 2}));
}

}  // namespace
}  // namespace velmor::aec
