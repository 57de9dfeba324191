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
#include "audio-sync/sync_probe.hpp"

namespace velmor::audio {

// A change of alignment resets the canceller only when a lane's delay moves
// by more than this many samples.
inline constexpr uint64_t AEC_RESET_JUMP = 256;

using CancellerFactory = std::function<std::optional<aec::DtlnEchoCanceller>()>;
// The canceller of the embedded models; logs "aec_init_failed" when it
// cannot be built.
CancellerFactory embedded_canceller_factory();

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
  const audio_sync::SyncProbe* probe() const { return probe_ ? &*probe_ : nullptr; }
  audio_sync::SyncProbe* probe() { return probe_ ? &*probe_ : nullptr; }

 private:
  void build();
  // The probe step, guarded: a fault inside it is logged, not propagated.
  std::optional<audio_sync::SyncOutcome> probe_step(const SharedSamples& mic,
                                                    const SharedSamples& room);
  void follow(const audio_sync::SyncOutcome& outcome, bool& alignment_changed, bool& lane_jumped);

  CancellerFactory new_canceller_;
  uint32_t sample_rate_;
  bool snapshot_ = false;
  std::optional<aec::DtlnEchoCanceller> canceller_;
  std::optional<audio_sync::SyncProbe> probe_;
  aec::LeakGainMemory leak_;
};

}  // namespace velmor::audio
