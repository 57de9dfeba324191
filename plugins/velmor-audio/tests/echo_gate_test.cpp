#include "velmor-audio/echo_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmor::audio_plugin {
namespace {

struct Levels {
  float room, mic, out;
};

// Runs the levels through a fresh gate and writes "M" for a muted sub-block,
// "." for one that passes.
std::string mute_pattern(const std::vector<Levels>& steps, EchoGate* gate_out = nullptr) {
  EchoGate gate{GateConfig{}};
  std::string pattern;
  for (const auto& s : steps) pattern += gate.evaluate(s.room, s.mic, s.out) ? 'M' : '.';
  if (gate_out) *gate_out = gate;
  return pattern;
}

std::vector<Levels> repeat(Levels l, int n) {
  return std::vector<Levels>(n, l);
}
std::vector<Levels> operator+(std::vector<Levels> a, const std::vector<Levels>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EchoGateDecision, FollowsRoomTalkAndHoldCountdowns) {
  const Levels silent_room{-60, -70, -70};
  const Levels echo_only{-30, -70, -70};  // the room sounds, nobody talks
  const Levels talk{-30, -20, -20};       // output as loud as the microphone
  const Levels quiet{-80, -90, -90};
  struct Case {
    const char* name;
    std::vector<Levels> steps;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a silent room never mutes", repeat(silent_room, 20), std::string(20, '.')},
      {"a room at exactly -50 dBFS does not sound", repeat({-50, -70, -70}, 8), "........"},
      {"a sounding room with no talk mutes at once", repeat(echo_only, 4), "MMMM"},
      {"talk holds the gate open for 10 sub-blocks", repeat(talk, 2) + repeat(echo_only, 12),
       std::string(2 + 9, '.') + "MMM"},
      {"mute lasts room_hold plus mute_hold after the room stops",
       repeat(echo_only, 1) + repeat(quiet, 22), std::string(1 + 14 + 4, 'M') + "...."},
      {"mute outlasts the start of talk by mute_hold - 1 sub-blocks",
       repeat(echo_only, 3) + repeat(talk, 6),
       "MMM"
       "MMMM"
       ".."},
      {"output at exactly -50 dBFS is not talk", repeat({-30, -50, -50}, 2), "MM"},
      {"output reduced by more than 6 dB is not talk", repeat({-30, -20, -26.5f}, 2), "MM"},
      {"output reduced by less than 6 dB is talk", repeat({-30, -20, -25.5f}, 2), ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mute_pattern(c.steps), c.expected) << c.name;
  }
}

TEST(EchoGateDecision, EchoLossEstimateStartsAtFirstEchoAndMovesSlowly) {
  EchoGate gate{GateConfig{}};
  EXPECT_FALSE(gate.echo_loss());
  gate.evaluate(-30, -60, -80);  // the canceller removed 20 dB: echo only
  ASSERT_TRUE(gate.echo_loss());
  EXPECT_FLOAT_EQ(*gate.echo_loss(), -30.0f);
  gate.evaluate(-30, -70, -90);  // d = -40, at most 3 dB down before weighting
  EXPECT_NEAR(*gate.echo_loss(), -30.15f, 1e-4);
  gate.evaluate(-30, -50, -70);  // d = -20 pulls it up by 5 % of the gap
  EXPECT_NEAR(*gate.echo_loss(), 0.95f * -30.15f + 0.05f * -20.0f, 1e-4);
  gate.evaluate(-30, -55, -60);  // reduced by only 5 dB: not used
  EXPECT_NEAR(*gate.echo_loss(), 0.95f * -30.15f + 0.05f * -20.0f, 1e-4);
  gate.evaluate(-60, -90, -120);  // a silent room never feeds it
  EXPECT_NEAR(*gate.echo_loss(), 0.95f * -30.15f + 0.05f * -20.0f, 1e-4);
}

TEST(EchoGateDecision, MicrophoneAboveThePredictedEchoNeedsOnlyAudibleOutput) {
  // Talk, then a sub-block of pure echo that sets the echo loss to -30 dB,
  // then the sub-block under test, then echo only. Talk in the tested
  // sub-block restarts the talk countdown and so delays the first mute.
  const Levels talk{-30, -20, -20};
  const Levels prime{-30, -60, -80};
  const Levels echo_only{-30, -70, -70};
  auto first_mute = [&](Levels tested) {
    return mute_pattern(std::vector<Levels>{talk, prime, tested} + repeat(echo_only, 12)).find('M');
  };
  const size_t talked = 3 + 9, silent = 3 + 7;
  // Ring max -30, echo loss -30: M > -54 makes the output need only -55 dBFS.
  EXPECT_EQ(first_mute({-30, -40, -54.9f}), talked);
  EXPECT_EQ(first_mute({-30, -40, -55.0f}), silent);
  // A louder room in the ring raises the prediction: the plain test applies.
  EXPECT_EQ(first_mute({-10, -40, -54.9f}), silent);
  EXPECT_EQ(first_mute({-10, -40, -47.0f}), silent);
  EXPECT_EQ(first_mute({-10, -40, -45.0f}), talked);
}

// --- sample level -------------------------------------------------------

std::vector<float> constant(size_t n, float v) {
  return std::vector<float>(n, v);
}
constexpr float kLoud = 0.1f;    // -20 dBFS
constexpr float kQuiet = 1e-4f;  // -80 dBFS

TEST(EchoGateSamples, FadesOutThenZeroesThenFadesIn) {
  EchoGate gate{GateConfig{}};
  // The room sounds and the output is quiet: every sub-block is muted.
  auto out = constant(1920, kQuiet);
  const auto mic = constant(1920, kQuiet);
  const auto room = constant(1920, kLoud);
  gate.run(out, mic, room, out.size());
  for (size_t i = 0; i < 80; ++i) {
    EXPECT_FLOAT_EQ(out[i], kQuiet * (1.0f - static_cast<float>(i + 1) / 80.0f)) << i;
  }
  for (size_t i = 80; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(gate.blocks(), 6u);
  EXPECT_EQ(gate.muted_blocks(), 6u);

  // Talk: the gate stays closed for four more sub-blocks, then fades in.
  auto talk = constant(1920, 0.3f);
  gate.run(talk, constant(1920, 0.3f), room, talk.size());
  for (size_t i = 0; i < 4 * 320; ++i) ASSERT_EQ(talk[i], 0.0f) << i;
  for (size_t i = 0; i < 80; ++i) {
    EXPECT_FLOAT_EQ(talk[1280 + i], 0.3f * static_cast<float>(i + 1) / 80.0f) << i;
  }
  for (size_t i = 1280 + 80; i < talk.size(); ++i) ASSERT_EQ(talk[i], 0.3f) << i;
  EXPECT_EQ(gate.blocks(), 12u);
  EXPECT_EQ(gate.muted_blocks(), 10u);
}

TEST(EchoGateSamples, FadesStayInsideAShortLastSubBlock) {
  for (size_t len : {1u, 50u, 79u}) {
    // Fade out: the only sub-block is shorter than the fade.
    EchoGate gate{GateConfig{}};
    auto out = constant(len + 40, kQuiet);
    const auto mic = constant(len + 40, kQuiet);
    const auto room = constant(len + 40, kLoud);
    gate.run(out, mic, room, len);
    for (size_t i = 0; i < len; ++i) {
      EXPECT_FLOAT_EQ(out[i], kQuiet * (1.0f - static_cast<float>(i + 1) / 80.0f)) << len;
    }
    for (size_t i = len; i < out.size(); ++i) ASSERT_EQ(out[i], kQuiet) << "past n, len " << len;
    EXPECT_EQ(gate.blocks(), 1u);

    // Fade in on a short sub-block after enough talk to release the mute.
    auto talk = constant(4 * 320, 0.3f);
    gate.run(talk, constant(4 * 320, 0.3f), constant(4 * 320, kLoud), talk.size());
    ASSERT_TRUE(gate.muted());
    auto last = constant(len + 40, 0.3f);
    gate.run(last, constant(len + 40, 0.3f), constant(len + 40, kLoud), len);
    EXPECT_FALSE(gate.muted());
    for (size_t i = 0; i < len; ++i) {
      EXPECT_FLOAT_EQ(last[i], 0.3f * static_cast<float>(i + 1) / 80.0f) << len;
    }
    for (size_t i = len; i < last.size(); ++i) ASSERT_EQ(last[i], 0.3f) << "past n, len " << len;
  }
}

TEST(EchoGateSamples, CountsEverySubBlockOfABlockIncludingAShortLastOne) {
  EchoGate gate{GateConfig{}};
  auto out = constant(2100, kQuiet);
  const auto quiet_room = constant(2100, 0.0f);
  gate.run(out, out, quiet_room, 2020);
  EXPECT_EQ(gate.blocks(), 7u);
  EXPECT_EQ(gate.muted_blocks(), 0u);
}

TEST(EchoGateSamples, NaNOutputReadsAsNoTalkAndIsOnlyReplacedWhenMuted) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A silent room: nothing is muted, the NaN stays where it was.
  {
    EchoGate gate{GateConfig{}};
    auto out = constant(320, 0.3f);
    out[100] = nan;
    gate.run(out, constant(320, 0.3f), constant(320, 0.0f), 320);
    EXPECT_TRUE(std::isnan(out[100]));
  }
  {
    EchoGate gate{GateConfig{}};
    auto out = constant(1920, 0.3f);
    for (size_t i = 0; i < out.size(); i += 7) out[i] = nan;
    gate.run(out, constant(1920, 0.3f), constant(1920, kLoud), 1920);
    EXPECT_EQ(gate.muted_blocks(), 6u);
    for (size_t i = 320; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace velmor::audio_plugin
