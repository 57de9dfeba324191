// The processing loop's echo path with the real models: the lag probe finds
// a room's 40 ms echo, the speaker lane is held back by it, and the
// canceller removes the echo.
#include "audio-actual/capture/echo_path.hpp"
#include "support/aec_test_support.hpp"
#include "test_canceller.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

namespace velmor::audio {
namespace {

constexpr size_t kBlock = 1'920;
constexpr size_t kModelDelay = 384;

using aec::testing_support::read_speech;
using aec::testing_support::room_echo;

SharedSamples share(std::span<const float> s) {
  return std::make_shared<const std::vector<float>>(s.begin(), s.end());
}

TEST(EchoPath, FindsTheEchoDelayAndCancelsTheEcho) {
  const auto far_speech = read_speech("far_end.f32");
  ASSERT_GT(far_speech.size(), 10 * 16'000u);
  const size_t len = far_speech.size() / kBlock * kBlock;
  std::vector<float> far(far_speech.begin(), far_speech.begin() + static_cast<ptrdiff_t>(len));
  const auto mic = room_echo(far);

  log::Capture logs;
  EchoPath path(embedded_canceller_factory(), 16'000);
  path.start(true);
  ASSERT_TRUE(path.has_canceller());
  std::vector<float> out;
  size_t locked_at = 0;
  for (size_t pos = 0; pos < len; pos += kBlock) {
    auto cleaned = path.process(share(std::span(mic).subspan(pos, kBlock)),
                                share(std::span(far).subspan(pos, kBlock)));
    ASSERT_TRUE(cleaned);
    out.insert(out.end(), (*cleaned)->begin(), (*cleaned)->end());
    if (!locked_at && logs.count("aec_reference_alignment_changed")) locked_at = pos + kBlock;
  }

  ASSERT_EQ(logs.count("aec_reference_alignment_changed"), 1u);
  const auto changed = *logs.find("aec_reference_alignment_changed");
  EXPECT_EQ(changed.field("previous_alignment"), "None");
  // The reference leads the echo's direct sound by 384 samples.
  EXPECT_EQ(changed.field("alignment"), "DelaySpeaker(256)");
  EXPECT_EQ(changed.field("mic_delay_samples"), "0");
  EXPECT_EQ(changed.field("speaker_delay_samples"), "256");
  // The float's text form is the shared debug-text helper's; the value is ours.
  EXPECT_EQ(std::stof(changed.field("speaker_delay_ms")), 16.0f);
  EXPECT_EQ(std::stof(changed.field("mic_delay_ms")), 0.0f);
  EXPECT_EQ(changed.field("stable_lag_samples"), "640");
  EXPECT_EQ(changed.field("state"), "Locked");
  EXPECT_LE(locked_at, 5u * 16'000u) << "three analysed windows, about 3.3 s";

  // Steady state: the second half of the talk.
  const size_t from = len / 2, to = len - kModelDelay;
  double e_mic = 0, e_out = 0;
  for (size_t n = from; n < to; ++n) {
    e_mic += static_cast<double>(mic[n]) * mic[n];
    e_out += static_cast<double>(out[n + kModelDelay]) * out[n + kModelDelay];
  }
  const double erle = 10.0 * std::log10(e_mic / e_out);
  std::printf("echo path: locked after %.2f s, steady-state ERLE %.1f dB\n", locked_at / 16'000.0,
              erle);
  EXPECT_GE(erle, 25.0);
}

// A far end heard through a room whose response is `h`, then a quieter near
// end alone. The echo path (probe, alignment, canceller) against the same
// canceller fed the unaligned lanes.
struct EchoScene {
  std::vector<float> far, near, mic;
  size_t far_end = 0;  // where the far end stops talking

  explicit EchoScene(const std::vector<float>& h) {
    const auto far_speech = read_speech("far_end.f32");
    const auto near_speech = read_speech("near_end.f32");
    far_end = far_speech.size();
    const size_t len = (far_end + near_speech.size()) / kBlock * kBlock;
    far.assign(len, 0.0f);
    near.assign(len, 0.0f);
    std::copy(far_speech.begin(), far_speech.end(), far.begin());
    for (size_t n = far_end; n < len; ++n) near[n] = 0.35f * near_speech[n - far_end];
    mic.assign(len, 0.0f);
    for (size_t n = 0; n < len; ++n) {
      float acc = near[n];
      for (size_t k = 0; k < h.size() && k <= n; ++k) acc += h[k] * far[n - k];
      mic[n] = acc;
    }
  }

  // The output and how far it trails the microphone.
  struct Run {
    std::vector<float> out;
    size_t trail = kModelDelay;
  };
  Run aligned() const {
    EchoPath path(embedded_canceller_factory(), 16'000);
    path.start(true);
    Run run;
    for (size_t pos = 0; pos < mic.size(); pos += kBlock) {
      auto cleaned = path.process(share(std::span(mic).subspan(pos, kBlock)),
                                  share(std::span(far).subspan(pos, kBlock)));
      EXPECT_TRUE(cleaned);
      if (!cleaned) return run;
      run.out.insert(run.out.end(), (*cleaned)->begin(), (*cleaned)->end());
    }
    run.trail += path.alignment().mic_delay();
    return run;
  }
  Run bare() const {
    auto canceller = aec::build_dtln_echo_canceller(aec::embedded_aec_models());
    EXPECT_TRUE(canceller);
    Run run;
    for (size_t pos = 0; pos < mic.size(); pos += kBlock) {
      auto cleaned = canceller->cancel(std::span(mic).subspan(pos, kBlock),
                                       std::span(far).subspan(pos, kBlock));
      EXPECT_TRUE(cleaned);
      if (!cleaned) return run;
      run.out.insert(run.out.end(), (*cleaned)->begin(), (*cleaned)->end());
    }
    return run;
  }
  // Echo removed over the second half of the far end's talk, in dB.
  double erle(const Run& run) const {
    double e_mic = 0, e_out = 0;
    for (size_t n = far_end / 2; n + run.trail < far_end; ++n) {
      e_mic += static_cast<double>(mic[n]) * mic[n];
      e_out += static_cast<double>(run.out[n + run.trail]) * run.out[n + run.trail];
    }
    return 10.0 * std::log10(e_mic / e_out);
  }
  // How well the near end comes through while it talks alone.
  double near_correlation(const Run& run) const {
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = far_end + kBlock; n + run.trail < near.size(); ++n) {
      const double y = run.out[n + run.trail];
      xy += y * near[n];
      xx += static_cast<double>(near[n]) * near[n];
      yy += y * y;
    }
    return xy / std::sqrt(xx * yy);
  }
};

// A decaying reverberant tail after the response's strongest arrival.
void add_tail(std::vector<float>& h, size_t peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 1.0f);
  h.resize(peak + 400, 0.0f);
  for (size_t k = 1; k < 400; ++k) {
    h[peak + k] += 0.08f * d(rng) * std::exp(-static_cast<float>(k) / 90.0f);
  }
}

// A room whose echo has a fifth of its energy in early arrivals before the
// strongest one: the reference must lead the peak for the canceller to see
// what caused those.
TEST(EchoPath, WithEarlyArrivalsTheAlignedPathRemovesAtLeastAsMuchAsTheBareCanceller) {
  std::vector<float> h(900, 0.0f);
  h[560] = 0.12f;
  h[640] = 0.15f;
  h[720] = 0.1f;
  h[800] = 0.45f;  // the strongest arrival, 50 ms late
  add_tail(h, 800, 5);
  const EchoScene scene(h);
  const auto aligned = scene.aligned();
  const auto bare = scene.bare();
  const double erle_aligned = scene.erle(aligned), erle_bare = scene.erle(bare);
  const double near = scene.near_correlation(aligned);
  std::printf("early arrivals: aligned %.1f dB, bare %.1f dB, near end %.4f\n", erle_aligned,
              erle_bare, near);
  EXPECT_GE(erle_aligned, erle_bare);
  EXPECT_GE(near, 0.97);
}

// An echo 320 ms late is beyond what the canceller reaches by itself.
TEST(EchoPath, WithALongLagTheAlignedPathRemovesTenDecibelsMoreThanTheBareCanceller) {
  std::vector<float> h(5'120 + 400, 0.0f);
  h[5'120] = 0.5f;
  add_tail(h, 5'120, 9);
  const EchoScene scene(h);
  const auto aligned = scene.aligned();
  const auto bare = scene.bare();
  const double erle_aligned = scene.erle(aligned), erle_bare = scene.erle(bare);
  const double near = scene.near_correlation(aligned);
  std::printf("320 ms lag: aligned %.1f dB, bare %.1f dB, near end %.4f\n", erle_aligned, erle_bare,
              near);
  EXPECT_GE(erle_aligned, erle_bare + 10.0);
  EXPECT_GE(near, 0.97);
}

TEST(EchoPath, ACancellerFailureIsLoggedAndTheBlockGoesOnWithoutIt) {
  log::Capture logs;
  EchoPath path(testing::fixture_canceller("renamed_stage1.onnx", "passthrough_stage2.onnx"),
                16'000);
  path.start(true);
  const auto block = share(std::vector<float>(kBlock, 0.1f));
  EXPECT_FALSE(path.process(block, block));
  EXPECT_FALSE(path.process(block, block));
  ASSERT_EQ(logs.count("aec_failed"), 2u);
  const auto e = *logs.find("aec_failed");
  EXPECT_EQ(e.level, log::Level::Warn);
  EXPECT_EQ(e.target, "audio_actual::capture::stream");
  EXPECT_EQ(e.field("error.message"), "MissingOutput(\"Identity\")");
  EXPECT_TRUE(path.has_canceller()) << "the canceller is kept";
}

TEST(EchoPath, ABrokenModelLeavesNoCancellerAndNoProbe) {
  static const std::string garbage = "not a model";
  log::Capture logs;
  EchoPath path(
      [] {
        const auto bytes = std::as_bytes(std::span(garbage.data(), garbage.size()));
        return aec::new_dtln_echo_canceller({bytes, bytes});
      },
      16'000);
  path.start(true);
  EXPECT_FALSE(path.has_canceller());
  EXPECT_EQ(path.probe(), nullptr);
  EXPECT_EQ(logs.count("aec_init_failed"), 1u);
  const auto block = share(std::vector<float>(kBlock, 0.1f));
  EXPECT_FALSE(path.process(block, block));
}

// White noise heard 480 samples late: with AUDIO_SYNC_PROBE=1 every change of
// state or stable lag is logged, and losing the lock sets the alignment back.
TEST(EchoPath, LogsProbeWindowsAndFollowsALostLock) {
  setenv("AUDIO_SYNC_PROBE", "1", 1);
  log::Capture logs;
  EchoPath path(testing::passthrough_canceller(), 16'000);
  path.start(true);
  unsetenv("AUDIO_SYNC_PROBE");
  std::mt19937 rng(3);
  std::normal_distribution<float> d(0.0f, 0.2f);
  std::vector<float> far(kBlock * 60 + 480);
  for (float& v : far) v = d(rng);
  for (size_t b = 0; b < 54; ++b) {
    const bool quiet = b >= 27;
    std::vector<float> ref(kBlock), mic(kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t t = 480 + b * kBlock + i;
      ref[i] = quiet ? 0.0f : far[t];
      mic[i] = 0.5f * far[t - 480];
    }
    path.process(share(mic), share(ref));
  }
  const auto events = logs.events();
  std::vector<std::string> probe_states, alignments;
  for (const auto& e : events) {
    if (e.message == "audio_sync_probe") probe_states.push_back(e.field("state"));
    if (e.message == "aec_reference_alignment_changed")
      alignments.push_back(e.field("previous_alignment") + " -> " + e.field("alignment") + " " +
                           e.field("state"));
  }
  // Acquiring, (Acquiring again: not logged), Locked 480, then three quiet
  // windows: Holdover, (Holdover: not logged), Lost.
  EXPECT_EQ(probe_states, (std::vector<std::string>{"Acquiring", "Locked", "Holdover", "Lost"}));
  EXPECT_EQ(alignments, (std::vector<std::string>{"None -> DelaySpeaker(96) Locked",
                                                  "DelaySpeaker(96) -> None Lost"}));
  const auto first = *logs.find("audio_sync_probe");
  std::vector<std::string> names;
  for (const auto& f : first.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"capture_time_sec", "state", "candidate_lag_samples",
                                             "accepted_window_count", "confidence", "peak_ratio",
                                             "distinctiveness"}));
}

// White noise heard 480 samples late: the probe locks on 480 and holds the
// speaker lane back by 96, and says so again at every window. What the
// alignment was before such a window decides whether the change starts the
// canceller afresh: only when one lane's delay moves by more than 256
// samples. The pass-through canceller shows a fresh start as the 384 silent
// samples it begins its block with.
TEST(EchoPath, OnlyALaneDelayMovingMoreThan256SamplesStartsTheCancellerAfresh) {
  using audio_sync::AecReferenceAlignment;
  struct Case {
    AecReferenceAlignment before;
    bool afresh;
  };
  const std::vector<Case> cases = {
      {AecReferenceAlignment::none(), false},  // the first lock: the speaker by 96
      {AecReferenceAlignment::delay_speaker(96 + 256), false},
      {AecReferenceAlignment::delay_speaker(96 + 257), true},
      {AecReferenceAlignment::delay_speaker(96 - 90), false},
      {AecReferenceAlignment::delay_mic(256), false},  // the microphone by 256, the speaker by 96
      {AecReferenceAlignment::delay_mic(257), true},
  };
  constexpr size_t kBlocks = 60;
  std::mt19937 rng(11);
  std::normal_distribution<float> d(0.0f, 0.2f);
  std::vector<float> far(kBlock * kBlocks + 480);
  for (float& v : far) v = d(rng);

  for (const auto& c : cases) {
    SCOPED_TRACE(audio_sync::debug_text(c.before));
    log::Capture logs;
    EchoPath path(testing::passthrough_canceller(), 16'000);
    path.start(true);
    ASSERT_NE(path.probe(), nullptr);
    // After the first lock the alignment is set to the case's; the next
    // window moves it back to the speaker by 96.
    const size_t change = c.before == AecReferenceAlignment::none() ? 1 : 2;
    std::optional<std::vector<float>> changed_block;
    for (size_t b = 0; b < kBlocks && !changed_block; ++b) {
      std::vector<float> ref(kBlock), mic(kBlock);
      for (size_t i = 0; i < kBlock; ++i) {
        ref[i] = far[480 + b * kBlock + i];
        mic[i] = 0.5f * far[b * kBlock + i];
      }
      const size_t changes = logs.count("aec_reference_alignment_changed");
      auto cleaned = path.process(share(mic), share(ref));
      ASSERT_TRUE(cleaned);
      if (logs.count("aec_reference_alignment_changed") == changes) continue;
      ASSERT_EQ(path.alignment(), AecReferenceAlignment::delay_speaker(96))
          << audio_sync::debug_text(path.alignment());
      if (changes + 1 == change) {
        changed_block = **cleaned;
      } else {
        testing::EchoPathAccess::set_alignment(path, c.before);
      }
    }
    ASSERT_TRUE(changed_block) << "the probe never came back to its lag";
    float lead_peak = 0.0f;
    for (size_t i = 0; i < kModelDelay; ++i) {
      lead_peak = std::max(lead_peak, std::fabs((*changed_block)[i]));
    }
    if (c.afresh) {
      EXPECT_LT(lead_peak, 1e-5f) << "the canceller kept its memory";
    } else {
      EXPECT_GT(lead_peak, 0.05f) << "the canceller started afresh";
    }
  }
}
// The leakage memory is emptied at every change of alignment, also one that
// leaves the canceller alone. The microphone hears the room 1,000 samples
// late and, more quietly, 616 samples late: through the pass-through
// canceller (×4, 384 late) the quiet arrival is a leak of the reference as
// aligned (held back by 1,000 − 384 = 616) and paired with the output (384
// more), and the memory learns its gain of 1. Then the alignment is moved by
// 200 (no leak, the memory is kept) and the quiet arrival drops to a gain of
// 0.4; when the probe moves the alignment back, the block's leak must be
// taken at its own gain, not smoothed from the stale one.
TEST(EchoPath, EveryChangeOfAlignmentEmptiesTheLeakageMemory) {
  using audio_sync::AecReferenceAlignment;
  constexpr size_t kBlocks = 60, kLag = 1'000, kAligned = kLag - 384;
  std::mt19937 rng(5);
  std::normal_distribution<float> d(0.0f, 0.05f);
  std::vector<float> room(kBlock * kBlocks + kLag);
  for (float& v : room) v = d(rng);
  // room[n] is heard at n + kLag (and quieter at n + kLag − 384).
  const auto room_at = [&](int64_t t) { return t < 0 ? 0.0f : room[static_cast<size_t>(t)]; };

  log::Capture logs;
  EchoPath path(testing::passthrough_canceller(), 16'000);
  path.start(true);
  float quiet = 0.25f;
  std::optional<double> leak_left;
  for (size_t b = 0; b < kBlocks && !leak_left; ++b) {
    std::vector<float> ref(kBlock), mic(kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
      const int64_t t = static_cast<int64_t>(b * kBlock + i);
      ref[i] = room_at(t);
      mic[i] = 0.5f * room_at(t - static_cast<int64_t>(kLag)) +
               quiet * room_at(t - static_cast<int64_t>(kLag) + 384);
    }
    const size_t changes = logs.count("aec_reference_alignment_changed");
    auto cleaned = path.process(share(mic), share(ref));
    ASSERT_TRUE(cleaned);
    if (logs.count("aec_reference_alignment_changed") == changes) continue;
    ASSERT_EQ(path.alignment(), AecReferenceAlignment::delay_speaker(kAligned));
    if (changes == 0) {
      testing::EchoPathAccess::set_alignment(path,
                                             AecReferenceAlignment::delay_speaker(kAligned + 200));
      quiet = 0.1f;
      continue;
    }
    // What is left in the block of the reference it is paired with.
    double xy = 0, xx = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      const float r = room_at(static_cast<int64_t>(b * kBlock + i) - static_cast<int64_t>(kLag));
      xy += static_cast<double>((**cleaned)[i]) * r;
      xx += static_cast<double>(r) * r;
    }
    leak_left = xy / xx;
  }
  ASSERT_TRUE(leak_left) << "the probe never came back to its lag";
  EXPECT_NEAR(*leak_left, 0.0, 0.15) << "the leak was taken with a stale gain";
}

}  // namespace
}  // namespace velmor::audio
