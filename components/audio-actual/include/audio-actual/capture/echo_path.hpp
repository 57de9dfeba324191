// What the processing loop does with a block while both lanes are live: the
// lag probe measures the lag between microphone and reference, the delay
// lines hold one lane back by it, and the echo canceller cleans the delayed
// microphone. Also what the loop does to the canceller when the echo
// cancellation switch moves or a lane fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "aec/dtln_echo_canceller.hpp"
#include "audio-actual/capture/capture_types.hpp"
#include "audio-sync/delay_line.hpp"
#include "audio-sync/sync_probe.hpp"

namespace velmor::audio {

// A change of alignment resets the canceller only when a lane's delay moves
// by more than this many samples.
inline constexpr uint64_t kAecResetJump = 256;

using CancellerFactory = std::function<std::optional<aec::DtlnEchoCanceller>()>;
// The canceller of the embedded models; logs "aec_init_failed" when it
// cannot be built.
CancellerFactory embedded_canceller_factory();

namespace testing {
struct EchoPathAccess;
}

class EchoPath {
 public:
  EchoPath(CancellerFactory new_canceller, uint32_t sample_rate);

  // At the start of the loop: builds canceller and probe when `on`.
  void start(bool on);
  // For every message: acts when the switch moved since it last acted.
  void recheck(bool on);
  // A lane failed: the canceller starts from silence and the probe afresh.
  void lane_failed();

  // One block while both lanes are live: the echo-cancelled microphone, or
  // none without a canceller or when the canceller failed ("aec_failed").
  std::optional<SharedSamples> process(const SharedSamples& mic, const SharedSamples& room);

  bool has_canceller() const { return canceller_.has_value(); }
  const audio_sync::SyncProbe* probe() const { return aligner_ ? &aligner_->probe : nullptr; }
  // The alignment the delay lines apply; None without a probe.
  audio_sync::AecReferenceAlignment alignment() const {
    return aligner_ ? aligner_->alignment : audio_sync::AecReferenceAlignment::none();
  }

 private:
  friend struct testing::EchoPathAccess;

  // The lag probe and what the path keeps of its estimates: the alignment it
  // acts on, the two delay lines that apply it, and the state and stable lag
  // it logged last. All of it starts afresh with the probe.
  struct Aligner {
    explicit Aligner(uint32_t sample_rate);
    audio_sync::SyncProbe probe;
    audio_sync::AecReferenceAlignment alignment;
    audio_sync::DelayLine mic_line, speaker_line;
    std::optional<audio_sync::SyncEstimatorState> logged_state;
    std::optional<int64_t> logged_stable_lag;
  };
  // What following one analysed window changed.
  struct Change {
    bool alignment = false;  // the alignment moved
    bool jump = false;       // a lane's delay moved by more than kAecResetJump
  };

  void build();
  // The probe step, guarded: a fault inside it is logged, not propagated.
  std::optional<audio_sync::SyncOutcome> probe_step(const SharedSamples& mic,
                                                    const SharedSamples& room);
  Change follow(const audio_sync::SyncOutcome& outcome);
  void log_window(const audio_sync::SyncOutcome& outcome, const audio_sync::SyncEstimate& estimate);

  CancellerFactory new_canceller_;
  uint32_t sample_rate_;
  bool snapshot_ = false;
  std::optional<aec::DtlnEchoCanceller> canceller_;
  std::optional<Aligner> aligner_;
};

}  // namespace velmor::audio
