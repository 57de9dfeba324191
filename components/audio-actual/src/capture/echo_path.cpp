/*
 * Cleans mic blocks of the speaker's sound. A probe estimates the lag between the lanes, two delay
 * lines shift the blocks to match, and the canceller works on the shifted pair. The processing
 * loop calls start() first, recheck() on each message, lane_failed() when a lane fails and
 * process() for blocks with both lanes live. Canceller and aligner exist together or not at all,
 * and without them process() returns nullopt.
 */
#include "audio-actual/capture/echo_path.hpp"

#include <exception>

#include "audio-actual/source.hpp"
#include "util/log.hpp"

namespace velmor::audio {

using aec::DtlnEchoCanceller;
static_assert(kCaptureRateHz == DtlnEchoCanceller::kSampleRateHz,
              "the canceller's models run at the capture rate");
static_assert(kCaptureChunkSamples % DtlnEchoCanceller::kHopSamples == 0,
              "a capture block is whole canceller hops: a shorter tail would stay silent");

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
    // A low-signal window has no candidate lag or ratios to report, just the levels of the two
    // lanes.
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

EchoPath::Aligner::Aligner(uint32_t sample_rate)
    : probe(audio_sync::new_sync_probe(sample_rate)),
      mic_line(probe.config().max_lag),
      speaker_line(probe.config().max_lag) {}

EchoPath::EchoPath(CancellerFactory new_canceller, uint32_t sample_rate)
    : new_canceller_(std::move(new_canceller)), sample_rate_(sample_rate) {}

void EchoPath::build() {
  // An empty factory and one that returns nullopt end alike: no canceller, and hence no probing
  // either.
  canceller_ = new_canceller_ ? new_canceller_() : std::nullopt;
  if (canceller_) {
    aligner_.emplace(sample_rate_);
  } else {
    aligner_.reset();
  }
}

void EchoPath::start(bool on) {
  snapshot_ = on;
  canceller_.reset();
  aligner_.reset();
  if (on) build();
}

void EchoPath::recheck(bool on) {
  // An unchanged switch keeps the learned state. It also means that a factory which gave no
  // canceller is not asked again until the switch has changed or start() is called.
  if (on == snapshot_) return;
  snapshot_ = on;
  canceller_.reset();
  aligner_.reset();
  if (on) build();
}

void EchoPath::lane_failed() {
  if (canceller_) {
    // The canceller is kept but cleared, while the aligner is built anew: a lag measured against
    // the old source need not hold for the next one. This runs for restarting lanes too.
    canceller_->reset();
    aligner_.emplace(sample_rate_);
  } else {
    aligner_.reset();
  }
}

std::optional<audio_sync::SyncOutcome> EchoPath::probe_step(const SharedSamples& mic,
                                                            const SharedSamples& room) {
  try {
    // Needs an engaged aligner_. If the probe throws, this block brings no outcome, and process()
    // goes on with the alignment it already has.
    return aligner_->probe.push(*mic, *room);
  } catch (...) {
    log::error(kTarget, "audio_sync_probe_panicked");
    return std::nullopt;
  }
}

EchoPath::Change EchoPath::follow(const SyncOutcome& outcome) {
  const SyncEstimate* estimate = audio_sync::outcome_estimate(outcome);
  // An outcome without an estimate leaves the alignment as it is and reports no change.
  if (!estimate) return {};
  auto& a = *aligner_;
  Change change;
  const AecReferenceAlignment next = audio_sync::alignment_from_estimate(*estimate);
  if (next != a.alignment) {
    const auto ms = [&](uint64_t n) {
      // At a rate of 16000, a delay of 160 samples is logged as 10 ms.
      return static_cast<float>(static_cast<double>(n) / sample_rate_ * 1000.0);
    };
    std::vector<log::Field> fields = {
        log::debug_field("previous_alignment", debug_text(a.alignment)),
        log::debug_field("alignment", debug_text(next)),
        log::f("mic_delay_samples", next.mic_delay()),
        log::f("speaker_delay_samples", next.speaker_delay()),
        log::f("mic_delay_ms", ms(next.mic_delay())),
        log::f("speaker_delay_ms", ms(next.speaker_delay())),
    };
    add_if(fields, "stable_lag_samples", estimate->stable_lag);
    fields.push_back(log::debug_field("state", debug_text(estimate->state)));
    log::info(kTarget, "aec_reference_alignment_changed", std::move(fields));
    const auto jump = [](uint64_t x, uint64_t y) {
      // The larger delay comes first because the values are unsigned: 100 against 130 gives 30,
      // where 100 - 130 would wrap round. A difference equal to kAecResetJump is not yet a jump.
      return (x > y ? x - y : y - x) > kAecResetJump;
    };
    // A jump in either lane's delay is enough. This compares with the old alignment, so it must
    // come before the assignment below.
    change.jump = jump(next.mic_delay(), a.alignment.mic_delay()) ||
                  jump(next.speaker_delay(), a.alignment.speaker_delay());
    change.alignment = true;
    a.alignment = next;
  }
  if (a.probe.config().log_windows) log_window(outcome, *estimate);
  return change;
}

// With AUDIO_SYNC_PROBE=1: an analysed window whose state or stable lag
// differs from the last one logged.
void EchoPath::log_window(const SyncOutcome& outcome, const SyncEstimate& estimate) {
  auto& a = *aligner_;
  const std::optional<audio_sync::SyncEstimatorState> state = estimate.state;
  // The last logged values live in the aligner, so rebuilding it forgets them.
  if (state == a.logged_state && estimate.stable_lag == a.logged_stable_lag) return;
  log::info(kTarget, "audio_sync_probe", probe_fields(outcome));
  a.logged_state = state;
  a.logged_stable_lag = estimate.stable_lag;
}

std::optional<SharedSamples> EchoPath::process(const SharedSamples& mic,
                                               const SharedSamples& room) {
  SharedSamples delayed_mic = mic, delayed_room = room;
  if (aligner_) {
    Change change;
    // The probe gets the blocks as they came, not the delayed ones. With a true lag of 40 samples,
    // corrected blocks would show it about 0, and the estimate would undo its own correction. A
    // new alignment already applies to this same block.
    if (auto outcome = probe_step(mic, room)) change = follow(*outcome);
    auto& a = *aligner_;
    delayed_mic =
        std::make_shared<const std::vector<float>>(a.mic_line.apply(*mic, a.alignment.mic_delay()));
    delayed_room = std::make_shared<const std::vector<float>>(
        a.speaker_line.apply(*room, a.alignment.speaker_delay()));
    // A lag that wanders by a few samples with the clocks' drift leaves the
    // canceller's memory alone; only a real jump starts it afresh. The
    // leakage gain belongs to the old pairing either way.
    if (change.alignment && canceller_) {
      if (change.jump) {
        canceller_->reset();
      } else {
        canceller_->forget_leakage();
      }
    }
  }
  if (!canceller_) return std::nullopt;
  auto cleaned = canceller_->cancel(*delayed_mic, *delayed_room);
  // A failed block is given up, but the canceller stays in place and is tried again on the next
  // one.
  if (!cleaned) {
    log::warn(kTarget, "aec_failed",
              {log::debug_field("error.message", aec::debug_text(cleaned.error()))});
    return std::nullopt;
  }
  return *cleaned;
}

}  // namespace velmor::audio
