/*
 * Turns per-window verdicts into one stable lag with a state. While no lag is held, accepted
 * candidates gather in recent_ until enough of them agree; they then seed lag_history_, whose
 * median is the stable lag. Rejections leave a held lag in place until too many come in a row.
 * Both entry points return a snapshot taken after the window, except that a loss is reported once
 * as Lost while the estimator itself is already Searching.
 */
#include <algorithm>
#include <cstdlib>

#include "audio-sync/sync_probe.hpp"

namespace velmor::audio_sync {

namespace {

std::vector<int64_t> accepted_lags(const std::deque<std::optional<int64_t>>& recent) {
  std::vector<int64_t> out;
  for (const auto& v : recent)
    if (v) out.push_back(*v);
  return out;
}

uint64_t accepted_count(const std::deque<std::optional<int64_t>>& recent) {
  return static_cast<uint64_t>(
      std::count_if(recent.begin(), recent.end(), [](const auto& v) { return v.has_value(); }));
}

}  // namespace

int64_t median_lag(std::vector<int64_t> lags) {
  if (lags.empty()) return 0;
  std::sort(lags.begin(), lags.end());
  const size_t n = lags.size();
  if (n % 2 == 1) return lags[n / 2];
  // An even count averages the middle pair, and integer division rounds toward zero: {-2, -1}
  // gives -3 / 2 = -1.
  return (lags[n / 2 - 1] + lags[n / 2]) / 2;
}

void LagEstimator::push_lag(int64_t lag) {
  lag_history_.push_back(lag);
  while (lag_history_.size() > config_.lag_history_len) lag_history_.pop_front();
  stable_lag_ = median_lag({lag_history_.begin(), lag_history_.end()});
}

SyncEstimate LagEstimator::reject(std::optional<int64_t> candidate,
                                  std::optional<float> confidence) {
  const auto& c = config_;
  SyncEstimate est;
  est.candidate_lag = candidate;
  est.confidence = confidence;
  if (holds_lag()) {
    ++consecutive_rejections_;
    // The larger bound wins, so a held lag outlasts at least holdover_windows rejections in a row.
    const uint64_t limit = std::max(c.rejections_to_lose, c.holdover_windows + 1);
    // Copied before the reset below, so a Lost estimate still names the lag that was lost.
    est.stable_lag = stable_lag_;
    est.accepted_window_count = lag_history_.size();
    if (consecutive_rejections_ >= limit) {
      est.state = SyncEstimatorState::Lost;
      state_ = SyncEstimatorState::Searching;
      stable_lag_.reset();
      lag_history_.clear();
      recent_.clear();
      consecutive_rejections_ = 0;
    } else {
      state_ = SyncEstimatorState::Holdover;
      est.state = state_;
    }
    return est;
  }
  if (state_ == SyncEstimatorState::Acquiring) {
    if (recent_.size() >= c.recent_windows) recent_.pop_front();
    // A rejection takes a slot too and pushes older accepted lags out: with four slots, a lone
    // accepted lag is gone after four rejections.
    recent_.push_back(std::nullopt);
    const uint64_t accepted = accepted_count(recent_);
    if (accepted == 0) {
      recent_.clear();
      state_ = SyncEstimatorState::Searching;
    }
    est.state = state_;
    est.stable_lag = stable_lag_;
    est.accepted_window_count = accepted;
    return est;
  }
  state_ = SyncEstimatorState::Searching;
  est.state = state_;
  est.stable_lag = stable_lag_;
  return est;
}

SyncEstimate LagEstimator::accept(int64_t candidate, float confidence, double capture_time_sec) {
  const auto& c = config_;
  SyncEstimate est;
  est.candidate_lag = candidate;
  est.confidence = confidence;
  consecutive_rejections_ = 0;
  if (holds_lag()) {
    state_ = SyncEstimatorState::Locked;
    push_lag(candidate);
    est.accepted_window_count = lag_history_.size();
  } else {
    auto accepted = accepted_lags(recent_);
    if (!accepted.empty()) {
      const int64_t median = median_lag(accepted);
      if (static_cast<uint64_t>(std::llabs(candidate - median)) > c.candidate_tolerance) {
        // The candidate is too far from the gathered lags, so the list starts over with it as the
        // only entry.
        recent_.clear();
      }
    }
    if (recent_.size() >= c.recent_windows) recent_.pop_front();
    recent_.push_back(candidate);
    state_ = SyncEstimatorState::Acquiring;
    accepted = accepted_lags(recent_);
    if (accepted.size() >= c.accepts_to_lock) {
      lag_history_.clear();
      for (int64_t lag : accepted) push_lag(lag);
      recent_.clear();
      state_ = SyncEstimatorState::Locked;
      est.accepted_window_count = lag_history_.size();
    } else {
      est.accepted_window_count = accepted.size();
    }
  }
  if (last_accepted_) {
    // Subtracted as double, since narrowing the two times first would lose precision as they grow.
    const float dt = static_cast<float>(capture_time_sec - last_accepted_->first);
    if (dt > 0) {
      const float rate = (static_cast<float>(candidate) - last_accepted_->second) / dt;
      // Samples per second, smoothed; the first rate is taken whole. At 16 kHz, 1 sample in 1.08 s
      // is 0.926 samples/s, or 57.87 ppm.
      drift_ = drift_ ? 0.8f * *drift_ + 0.2f * rate : rate;
      est.drift_ppm = *drift_ * 1'000'000.0f / static_cast<float>(c.sample_rate);
    }
  }
  last_accepted_ = std::make_pair(capture_time_sec, static_cast<float>(candidate));
  est.state = state_;
  est.stable_lag = stable_lag_;
  return est;
}

}  // namespace velmor::audio_sync
