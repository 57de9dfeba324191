/*
 * Drives the estimator without audio, by feeding it verdicts as if windows had been analysed, and
 * checks the state, stable lag and count after each one. A table of step sequences covers locking,
 * holdover, loss and the way back to searching. Separate tests cover the median, the length of the
 * history, the drift and the mapping from an estimate to an alignment.
 */
#include <gtest/gtest.h>

#include "audio-sync/sync_probe.hpp"

namespace velmor::audio_sync {
namespace {

using S = SyncEstimatorState;

// One analysed window fed straight to the estimator: a lag that passed the
// correlation tests, or a rejected/quiet one.
struct Window {
  std::optional<int64_t> accepted;  // none: rejected
};

// Advances the caller's clock before each window, so accepted windows have growing times and a
// drift can be computed. The step of 1.08 s equals nine blocks of 1920 samples at 16 kHz.
SyncEstimate feed(LagEstimator& e, const Window& w, double& t) {
  t += 1.08;
  if (w.accepted) return e.accept(*w.accepted, 1.5f, t);
  return e.reject(std::nullopt, std::nullopt);
}

LagEstimator estimator() {
  return LagEstimator(SyncProbeConfig::for_rate(16'000));
}

// One window to feed and the estimate expected right after it. The count refers to the gathered
// lags while acquiring and to the lag history once a lag is held.
struct Step {
  Window window;
  S state;
  std::optional<int64_t> stable;
  uint64_t count;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// gtest names a failing case by its parameter; the name says which one.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class EstimatorTable : public testing::TestWithParam<Case> {};

TEST_P(EstimatorTable, FollowsTheStateTable) {
  // A fresh estimator for each case, since its state carries over from step to step.
  auto e = estimator();
  double t = 0;
  int i = 0;
  for (const auto& step : GetParam().steps) {
    auto est = feed(e, step.window, t);
    EXPECT_EQ(est.state, step.state) << "step " << i;
    EXPECT_EQ(est.stable_lag, step.stable) << "step " << i;
    EXPECT_EQ(est.accepted_window_count, step.count) << "step " << i;
    ++i;
  }
}

// As a window it stands for a rejection, as a stable lag for none.
constexpr std::nullopt_t R = std::nullopt;

// In the holdover case the lags 100, 100, 100, 110, 120 fill the history of five with a median of
// 100. The second 120 pushes out the oldest 100, which leaves 100, 100, 110, 120, 120 and moves
// the median to 110. The loss case shows that Lost lasts for one estimate and still carries the
// lag; the next rejection reports Searching with nothing held.
INSTANTIATE_TEST_SUITE_P(
    Estimator, EstimatorTable,
    testing::Values(
        Case{"three_close_lags_lock_on_their_median",
             {{{100}, S::Acquiring, R, 1}, {{103}, S::Acquiring, R, 2}, {{98}, S::Locked, 100, 3}}},
        Case{"a_far_second_window_restarts_the_list",
             {{{100}, S::Acquiring, R, 1},
              {{140}, S::Acquiring, R, 1},
              {{141}, S::Acquiring, R, 2},
              {{139}, S::Locked, 140, 3}}},
        Case{"three_rejections_while_locked_lose_the_lag",
             {{{100}, S::Acquiring, R, 1},
              {{100}, S::Acquiring, R, 2},
              {{100}, S::Locked, 100, 3},
              {{R}, S::Holdover, 100, 3},
              {{R}, S::Holdover, 100, 3},
              {{R}, S::Lost, 100, 3},
              {{R}, S::Searching, R, 0}}},
        Case{"an_accepted_window_in_holdover_locks_again_and_resets_the_count",
             {{{100}, S::Acquiring, R, 1},
              {{100}, S::Acquiring, R, 2},
              {{100}, S::Locked, 100, 3},
              {{R}, S::Holdover, 100, 3},
              {{R}, S::Holdover, 100, 3},
              {{110}, S::Locked, 100, 4},
              {{R}, S::Holdover, 100, 4},
              {{120}, S::Locked, 100, 5},
              {{120}, S::Locked, 110, 5}}},
        Case{"acquiring_falls_back_to_searching_when_no_accepted_window_is_left",
             {{{50}, S::Acquiring, R, 1},
              {{R}, S::Acquiring, R, 1},
              {{R}, S::Acquiring, R, 1},
              {{R}, S::Acquiring, R, 1},
              {{R}, S::Searching, R, 0},
              {{R}, S::Searching, R, 0}}},
        Case{"gaps_between_accepted_windows_still_lock_within_the_recent_four",
             {{{-200}, S::Acquiring, R, 1},
              {{R}, S::Acquiring, R, 1},
              {{-210}, S::Acquiring, R, 2},
              {{-190}, S::Locked, -200, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Estimator, MedianOfLags) {
  EXPECT_EQ(median_lag({10, 11, 13, 14}), 12);
  // Halves round toward zero, not down: -3 / 2 is -1 in this row and the next.
  EXPECT_EQ(median_lag({-1, -2}), -1);
  EXPECT_EQ(median_lag({-3, 0}), -1);
  EXPECT_EQ(median_lag({5, -7, 3}), 3);
}

// Three close lags lock; every lag accepted after that joins the history.
TEST(Estimator, HistoryKeepsTheLastFiveLags) {
  auto e = estimator();
  double t = 0;
  // The jump from 3 to 100 is taken because accept() does not compare a candidate with a held lag;
  // that test belongs to SyncProbe::judge.
  for (int64_t lag : {1, 2, 3, 100, 101, 102, 103}) feed(e, {lag}, t);
  EXPECT_EQ(e.lag_history(), (std::deque<int64_t>{3, 100, 101, 102, 103}));
  EXPECT_EQ(e.stable_lag(), 101);
}

TEST(Estimator, DriftFromTwoAcceptedWindows) {
  auto e = estimator();
  auto first = e.accept(100, 2.0f, 1.08);
  // One accepted window has no predecessor to take a rate from.
  EXPECT_FALSE(first.drift_ppm);
  auto second = e.accept(101, 2.0f, 2.16);
  ASSERT_TRUE(second.drift_ppm);
  // One sample in 1.08 s is 0.926 samples/s; divided by 16000 samples/s that is 57.87 ppm.
  EXPECT_NEAR(*e.drift(), 0.926f, 1e-3);
  EXPECT_NEAR(*second.drift_ppm, 57.87f, 0.05);
  auto third = e.accept(101, 2.0f, 3.24);
  // The lag did not move, so the new rate is 0 and only the 0.8 share of the old drift remains.
  EXPECT_NEAR(*e.drift(), 0.8f * 0.926f, 1e-3);
  EXPECT_TRUE(third.drift_ppm);
}

TEST(Alignment, FromEstimate) {
  struct Row {
    S state;
    std::optional<int64_t> stable;
    AecReferenceAlignment want;
  };
  // The rows around 384 pin the change of side: 385 delays the speaker by 1, 384 needs no delay,
  // and anything lower delays the microphone. The Lost row has a lag and must still give none, and
  // a Locked row without a lag must too.
  const std::vector<Row> rows = {
      {S::Locked, 1'000, AecReferenceAlignment::delay_speaker(616)},
      {S::Locked, 385, AecReferenceAlignment::delay_speaker(1)},
      {S::Locked, 384, AecReferenceAlignment::none()},
      {S::Locked, 120, AecReferenceAlignment::delay_mic(264)},
      {S::Locked, 0, AecReferenceAlignment::delay_mic(384)},
      {S::Locked, -80, AecReferenceAlignment::delay_mic(464)},
      {S::Holdover, 1'000, AecReferenceAlignment::delay_speaker(616)},
      {S::Lost, 120, AecReferenceAlignment::none()},
      {S::Acquiring, std::nullopt, AecReferenceAlignment::none()},
      {S::Searching, std::nullopt, AecReferenceAlignment::none()},
      {S::Locked, std::nullopt, AecReferenceAlignment::none()},
  };
  for (const auto& r : rows) {
    SyncEstimate e;
    e.state = r.state;
    e.stable_lag = r.stable;
    EXPECT_EQ(alignment_from_estimate(e), r.want) << debug_text(r.state);
  }
}

TEST(Estimator, DebugTexts) {
  EXPECT_EQ(debug_text(S::Holdover), "Holdover");
  EXPECT_EQ(debug_text(WindowRejection::weak()), "WeakCorrelation");
  EXPECT_EQ(debug_text(WindowRejection::outlier(480)),
            "LagOutlier { nearest_accepted_lag_samples: 480 }");
}

}  // namespace
}  // namespace velmor::audio_sync
