#include "audio-actual/capture/echo_path.hpp"

#include <exception>

#include "util/log.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kTarget = "audio_actual::capture::stream";

using audio_sync::AecReferenceAlignment;
using audio_sync::SyncEstimate;
using audio_sync::SyncOutcome;

template <class T>
void add_if(std::vector<log::Field>& fields, const char* name, const std::optional<T>& v) {
  if (v) fields.push_back(log::f(name, *v));
}

// The "audio_sync_probe" fields of an analysed window, in the order of its
// kind; optional values only when present.
std::vector<log::Field> probe_fields(const SyncOutcome& outcome) {
  std::vector<log::Field> f;
  const auto common = [&](double time, const SyncEstimate& e) {
    f.push_back(log::f("capture_time_sec", time));
    f.push_back(log::debug_field("state", debug_text(e.state)));
    add_if(f, "stable_lag_samples", e.stable_lag);
  };
  if (const auto* a = std::get_if<audio_sync::Accepted>(&outcome)) {
    common(a->measures.capture_time_sec, a->estimate);
    f.push_back(log::f("candidate_lag_samples", a->measures.candidate_lag));
    f.push_back(log::f("accepted_window_count", a->estimate.accepted_window_count));
    add_if(f, "confidence", a->estimate.confidence);
    f.push_back(log::f("peak_ratio", a->measures.peak_ratio));
    f.push_back(log::f("distinctiveness", a->measures.distinctiveness));
    add_if(f, "drift_ppm", a->estimate.drift_ppm);
  } else if (const auto* r = std::get_if<audio_sync::Rejected>(&outcome)) {
    common(r->measures.capture_time_sec, r->estimate);
    f.push_back(log::f("candidate_lag_samples", r->measures.candidate_lag));
    f.push_back(log::f("accepted_window_count", r->estimate.accepted_window_count));
    add_if(f, "confidence", r->estimate.confidence);
    f.push_back(log::debug_field("reason", debug_text(r->reason)));
    f.push_back(log::f("peak_ratio", r->measures.peak_ratio));
    f.push_back(log::f("distinctiveness", r->measures.distinctiveness));
  } else if (const auto* l = std::get_if<audio_sync::LowSignal>(&outcome)) {
    common(l->capture_time_sec, l->estimate);
    f.push_back(log::f("accepted_window_count", l->estimate.accepted_window_count));
    f.push_back(log::f("reference_rms", l->reference_rms));
    f.push_back(log::f("observed_rms", l->mic_rms));
  }
  return f;
}

}  // namespace

CancellerFactory embedded_canceller_factory() {
  return [] { return aec::new_dtln_echo_canceller(); };
}

EchoPath::EchoPath(CancellerFactory new_canceller, uint32_t sample_rate)
    : new_canceller_(std::move(new_canceller)), sample_rate_(sample_rate) {}

void EchoPath::build() {
  canceller_ = new_canceller_ ? new_canceller_() : std::nullopt;
  if (canceller_) {
    probe_.emplace(audio_sync::new_sync_probe(sample_rate_));
  } else {
    probe_.reset();
  }
}

void EchoPath::start(bool on) {
  snapshot_ = on;
  canceller_.reset();
  probe_.reset();
  leak_.clear();
  if (on) build();
}

void EchoPath::recheck(bool on) {
  if (on == snapshot_) return;
  snapshot_ = on;
  canceller_.reset();
  probe_.reset();
  if (on) build();
  leak_.clear();
}

void EchoPath::lane_failed() {
  if (canceller_) {
    aec::reset_aec_state(*canceller_);
    probe_.emplace(audio_sync::new_sync_probe(sample_rate_));
  } else {
    probe_.reset();
  }
  leak_.clear();
}

std::optional<audio_sync::SyncOutcome> EchoPath::probe_step(const SharedSamples& mic,
                                                            const SharedSamples& room) {
  try {
    return audio_sync::probe_push_block(*probe_, *mic, *room);
  } catch (...) {
    log::error(kTarget, "audio_sync_probe_panicked");
    return std::nullopt;
  }
}

void EchoPath::follow(const SyncOutcome& outcome, bool& alignment_changed, bool& lane_jumped) {
  const SyncEstimate* estimate = audio_sync::outcome_estimate(outcome);
  if (!estimate) return;
  auto& probe = *probe_;
  const AecReferenceAlignment next = audio_sync::alignment_from_estimate(*estimate);
  if (next != probe.alignment) {
    const auto ms = [&](uint64_t n) {
      return static_cast<float>(static_cast<double>(n) / sample_rate_ * 1000.0);
    };
    std::vector<log::Field> fields = {
        log::debug_field("previous_alignment", debug_text(probe.alignment)),
        log::debug_field("alignment", debug_text(next)),
        log::f("mic_delay_samples", next.mic_delay()),
        log::f("speaker_delay_samples", next.speaker_delay()),
        log::f("mic_delay_ms", ms(next.mic_delay())),
        log::f("speaker_delay_ms", ms(next.speaker_delay())),
    };
    add_if(fields, "stable_lag_samples", estimate->stable_lag);
    fields.push_back(log::debug_field("state", debug_text(estimate->state)));
    log::info(kTarget, "aec_reference_alignment_changed", std::move(fields));
    const auto jump = [](uint64_t a, uint64_t b) {
      return (a > b ? a - b : b - a) > AEC_RESET_JUMP;
    };
    lane_jumped = jump(next.mic_delay(), probe.alignment.mic_delay()) ||
                  jump(next.speaker_delay(), probe.alignment.speaker_delay());
    probe.alignment = next;
    alignment_changed = true;
  }
  if (probe.config.log_windows) {
    const std::optional<audio_sync::SyncEstimatorState> state = estimate->state;
    if (state != probe.last_logged_state || estimate->stable_lag != probe.last_logged_stable_lag) {
      log::info(kTarget, "audio_sync_probe", probe_fields(outcome));
      probe.last_logged_state = state;
      probe.last_logged_stable_lag = estimate->stable_lag;
    }
  }
}

std::optional<SharedSamples> EchoPath::process(const SharedSamples& mic,
                                               const SharedSamples& room) {
  SharedSamples delayed_mic = mic, delayed_room = room;
  if (probe_) {
    bool alignment_changed = false, lane_jumped = false;
    if (auto outcome = probe_step(mic, room)) follow(*outcome, alignment_changed, lane_jumped);
    auto& probe = *probe_;
    delayed_mic = std::make_shared<const std::vector<float>>(
        audio_sync::apply_delay_line(probe.mic_line, *mic, probe.alignment.mic_delay()));
    delayed_room = std::make_shared<const std::vector<float>>(
        audio_sync::apply_delay_line(probe.speaker_line, *room, probe.alignment.speaker_delay()));
    // A lag that wanders by a few samples with the clocks' drift leaves the
    // canceller's memory alone; only a real jump starts it afresh.
    if (alignment_changed) {
      if (canceller_ && lane_jumped) aec::reset_aec_state(*canceller_);
      leak_.clear();
    }
  }
  if (!canceller_) return std::nullopt;
  auto cleaned = aec::cancel_echo_block(*canceller_, leak_, *delayed_mic, *delayed_room);
  if (!cleaned) {
    log::warn(kTarget, "aec_failed",
              {log::debug_field("error.message", aec::debug_text(cleaned.error()))});
    return std::nullopt;
  }
  return *cleaned;
}

}  // namespace velmor::audio
