/*
 * Runs the whole probe on synthetic audio in which the true delay is known. A scene produces
 * matching microphone and reference blocks, run() pushes them and keeps the outcomes that were
 * analysed, and the tests compare lags, reasons and states with what the scene put in. At 16 kHz
 * nine blocks make one analysis, so 27 blocks give the three windows needed to lock or to lose a
 * lock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "audio-sync/sync_probe.hpp"

namespace velmor::audio_sync {
namespace {

constexpr size_t kBlock = 1'920;

// A far-end stream of white noise and a microphone that hears it `delay`
// samples later (negative: earlier), with a little noise of its own.
class Scene {
 public:
  explicit Scene(uint32_t seed = 7) : rng_(seed) {}

  // The delay may change from call to call while the far-end stream runs on. It must stay within
  // 10000 samples either way: the first read is at 10000 - delay, and the 20000 samples of
  // lookahead cover the largest lead. A gain of 0 silences the reference and leaves the microphone
  // only its own noise.
  void next_block(int64_t delay, std::vector<float>& mic, std::vector<float>& ref,
                  float ref_gain = 0.3f) {
    while (far_.size() < produced_ + kBlock + 20'000) far_.push_back(dist_(rng_));
    mic.assign(kBlock, 0.0f);
    ref.assign(kBlock, 0.0f);
    for (size_t i = 0; i < kBlock; ++i) {
      const int64_t t = static_cast<int64_t>(produced_ + i) + 10'000;  // margin for leads
      ref[i] = ref_gain * far_[static_cast<size_t>(t)];
      mic[i] = 0.5f * ref_gain * far_[static_cast<size_t>(t - delay)] + 0.001f * dist_(rng_);
    }
    produced_ += kBlock;
  }

 private:
  std::mt19937 rng_;
  std::normal_distribution<float> dist_{0.0f, 1.0f};
  std::vector<float> far_;
  size_t produced_ = 0;
};

// Pushes `blocks` blocks and answers the analysed outcomes in order.
std::vector<SyncOutcome> run(SyncProbe& probe, Scene& scene, int blocks, int64_t delay,
                             float ref_gain = 0.3f) {
  std::vector<SyncOutcome> out;
  std::vector<float> mic, ref;
  for (int b = 0; b < blocks; ++b) {
    scene.next_block(delay, mic, ref, ref_gain);
    auto o = probe.push(mic, ref);
    // Pushes that only fill the rings are dropped, so an index into the result counts analysed
    // windows, not blocks.
    if (!std::holds_alternative<NoWindow>(o)) out.push_back(o);
  }
  return out;
}

TEST(SyncProbe, ConfigurationFollowsTheRate) {
  auto c16 = SyncProbeConfig::for_rate(16'000);
  EXPECT_EQ(c16.window, 16'384u);
  EXPECT_EQ(c16.max_lag, 9'600u);
  EXPECT_EQ(c16.transform_len, 32'768u);
  EXPECT_EQ(c16.analysis_hop, 16'000u);
  auto c48 = SyncProbeConfig::for_rate(48'000);
  EXPECT_EQ(c48.window, 65'536u);
  EXPECT_EQ(c48.max_lag, 28'800u);
  EXPECT_EQ(c48.transform_len, 131'072u);
  // At 1 kHz the computed window of 1024 and lag of 600 both fall below their minimums, which
  // apply instead.
  auto c1 = SyncProbeConfig::for_rate(1'000);
  EXPECT_EQ(c1.window, 4'096u);
  EXPECT_EQ(c1.max_lag, 960u);
}

TEST(SyncProbe, AnalysesOnTheNinthBlockAndEveryNinthAfter) {
  auto probe = new_sync_probe(16'000);
  Scene scene;
  std::vector<float> mic, ref;
  std::vector<int> analysed;
  double first_time = 0;
  for (int b = 1; b <= 27; ++b) {
    scene.next_block(0, mic, ref);
    auto o = probe.push(mic, ref);
    if (auto* a = std::get_if<Accepted>(&o)) {
      if (analysed.empty()) first_time = a->measures.capture_time_sec;
      analysed.push_back(b);
    } else {
      ASSERT_TRUE(std::holds_alternative<NoWindow>(o)) << "block " << b;
    }
  }
  // Eight blocks hold 15360 samples, short of both the window and the hop; the ninth brings 17280,
  // which is 1.08 s at 16 kHz.
  EXPECT_EQ(analysed, (std::vector<int>{9, 18, 27}));
  EXPECT_DOUBLE_EQ(first_time, 1.08);
}

TEST(SyncProbe, CandidateLagHasTheSignOfTheMicrophoneDelay) {
  for (int64_t delay : {0, 100, -100, 480, -3'000, 9'000}) {
    // A new probe for each delay, so no earlier lag or partly filled ring influences the single
    // analysis.
    auto probe = new_sync_probe(16'000);
    Scene scene;
    auto outcomes = run(probe, scene, 9, delay);
    ASSERT_EQ(outcomes.size(), 1u);
    auto* a = std::get_if<Accepted>(&outcomes[0]);
    ASSERT_NE(a, nullptr) << "delay " << delay;
    EXPECT_EQ(a->measures.candidate_lag, delay);
    EXPECT_GT(a->measures.peak_ratio, 10.0f);
    EXPECT_GT(a->measures.distinctiveness, 1.15f);
  }
}

TEST(SyncProbe, LocksOnAReferenceDelayedBy480WithinThreeWindows) {
  auto probe = new_sync_probe(16'000);
  Scene scene;
  auto outcomes = run(probe, scene, 27, 480);
  ASSERT_EQ(outcomes.size(), 3u);
  const auto* e = outcome_estimate(outcomes.back());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, SyncEstimatorState::Locked);
  EXPECT_EQ(e->stable_lag, 480);
  // The reference has to lead by 384 samples, so only 96 of the 480 are left for the speaker
  // delay.
  EXPECT_EQ(alignment_from_estimate(*e), AecReferenceAlignment::delay_speaker(480 - 384));
}

TEST(SyncProbe, AJumpWhileLockedIsAnOutlierAndThreeLoseTheLock) {
  auto probe = new_sync_probe(16'000);
  Scene scene;
  run(probe, scene, 27, 480);
  ASSERT_EQ(probe.estimator().state(), SyncEstimatorState::Locked);
  // The nine blocks before each analysis bring 17280 new samples, more than the window of 16384,
  // so even the first window holds nothing of the old delay.
  auto outcomes = run(probe, scene, 27, 560);
  ASSERT_EQ(outcomes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto* r = std::get_if<Rejected>(&outcomes[i]);
    ASSERT_NE(r, nullptr) << i;
    // The reason names the held lag, not the candidate, and does so even in the window that loses
    // it.
    EXPECT_EQ(r->reason, WindowRejection::outlier(480));
    EXPECT_EQ(r->measures.candidate_lag, 560);
  }
  EXPECT_EQ(outcome_estimate(outcomes[1])->state, SyncEstimatorState::Holdover);
  EXPECT_EQ(outcome_estimate(outcomes[2])->state, SyncEstimatorState::Lost);
  EXPECT_EQ(alignment_from_estimate(*outcome_estimate(outcomes[2])), AecReferenceAlignment::none());
  // The estimator has already moved on to Searching, although the last estimate says Lost.
  EXPECT_EQ(probe.estimator().state(), SyncEstimatorState::Searching);
}

TEST(SyncProbe, QuietReferenceIsLowSignalAndLosesAHeldLag) {
  auto probe = new_sync_probe(16'000);
  Scene scene;
  run(probe, scene, 27, 480);
  ASSERT_EQ(probe.estimator().state(), SyncEstimatorState::Locked);
  // Zero gain for three windows: each one is a rejection, so the lock passes through holdover and
  // is lost on the third.
  auto outcomes = run(probe, scene, 27, 480, 0.0f);
  ASSERT_EQ(outcomes.size(), 3u);
  auto* low = std::get_if<LowSignal>(&outcomes[0]);
  ASSERT_NE(low, nullptr);
  EXPECT_LT(low->reference_rms, 0.003f);
  EXPECT_EQ(low->estimate.state, SyncEstimatorState::Holdover);
  EXPECT_EQ(outcome_estimate(outcomes[2])->state, SyncEstimatorState::Lost);
}

TEST(SyncProbe, UncorrelatedLanesAreRejectedAsWeak) {
  auto probe = new_sync_probe(16'000);
  Scene a(1), b(2);
  std::vector<float> mic, ref, other_mic, other_ref;
  SyncOutcome last;
  for (int i = 0; i < 9; ++i) {
    a.next_block(0, mic, ref);
    b.next_block(0, other_mic, other_ref);
    // The microphone of one scene meets the reference of another with a different seed, so no lag
    // aligns them. The ninth push is the one that is analysed, and its outcome is what stays in
    // last.
    last = probe.push(other_mic, ref);
  }
  auto* r = std::get_if<Rejected>(&last);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reason, WindowRejection::weak());
  EXPECT_EQ(r->estimate.state, SyncEstimatorState::Searching);
  // The fallback of 9 makes a missing confidence fail the test instead of passing unnoticed.
  EXPECT_LT(r->estimate.confidence.value_or(9.0f), 1.0f);
}

TEST(SyncProbe, LoggingSwitchIsOnOnlyForExactlyOne) {
  struct Row {
    const char* value;  // null: unset
    bool on;
  };
  // The match is exact: neither a leading space or zero nor another word for yes switches logging
  // on.
  for (auto [value, on] : std::vector<Row>{{"1", true},
                                           {nullptr, false},
                                           {"", false},
                                           {"true", false},
                                           {"01", false},
                                           {" 1", false},
                                           {"0", false}}) {
    if (value) {
      setenv("AUDIO_SYNC_PROBE", value, 1);
    } else {
      unsetenv("AUDIO_SYNC_PROBE");
    }
    // for_rate reads the environment on each call, so a change takes effect at once.
    EXPECT_EQ(SyncProbeConfig::for_rate(16'000).log_windows, on) << (value ? value : "(unset)");
  }
  // Leaves the variable unset, so that configurations built later in this process do not inherit a
  // value from the table.
  unsetenv("AUDIO_SYNC_PROBE");
}

}  // namespace
}  // namespace velmor::audio_sync
