/*
 * Checks the figures derived from a capture summary and the exact JSON text of the start and stop
 * answers. Comparing dumped strings, not parsed values, also pins key order and number format.
 */
#include "velmor-audio/summary.hpp"

#include <gtest/gtest.h>

namespace velmor::audio_plugin {
namespace {

TEST(Summary, GatedShareIsMutedOverEvaluatedAndZeroWithoutAnyBlock) {
  struct Case {
    uint64_t blocks, muted;
    double share;
  };
  // With no blocks evaluated the share is defined as 0, which avoids dividing 0 by 0.
  for (const auto& c : {Case{0, 0, 0.0}, Case{6, 3, 0.5}, Case{6, 6, 1.0}, Case{3, 1, 1.0 / 3.0}}) {
    CaptureSummary s;
    s.gate_blocks = c.blocks;
    s.gate_muted = c.muted;
    EXPECT_DOUBLE_EQ(gated_share(s), c.share) << c.muted << "/" << c.blocks;
  }
  EXPECT_DOUBLE_EQ(seconds_of(16000 * 60), 60.0);
  // 1920 samples at 16000 per second are 0.12 s.
  EXPECT_DOUBLE_EQ(seconds_of(1920), 0.12);
}

TEST(Summary, StopAnswerWritesFloatsPathAndErrorInOrder) {
  EXPECT_EQ(stop_answer(std::nullopt).dump(), "null");

  CaptureSummary empty;
  EXPECT_EQ(stop_answer(empty).dump(),
            R"({"seconds":0.0,"gated_share":0.0,"backup_dir":null,"error":null})");

  CaptureSummary full;
  full.seconds = 60.0;
  full.gate_blocks = 4;
  // One muted block of four gives the gated_share of 0.25 expected below.
  full.gate_muted = 1;
  full.backup_dir = "/home/u/.config/app.velmor.desktop/recordings/1700000000";
  full.last_error = "capture stream ended";
  EXPECT_EQ(stop_answer(full).dump(),
            R"({"seconds":60.0,"gated_share":0.25,)"
            R"("backup_dir":"/home/u/.config/app.velmor.desktop/recordings/1700000000",)"
            R"("error":"capture stream ended"})");
}

TEST(Summary, PathsThatAreNotUnicodeStillMakeValidJson) {
  CaptureSummary s;
  s.backup_dir = std::string("/tmp/rec\xff/1");
  // The byte 0xff cannot occur in UTF-8, so it is replaced by U+FFFD, encoded as EF BF BD; the
  // rest of the path is kept.
  EXPECT_EQ(stop_answer(s)["backup_dir"].get<std::string>(), "/tmp/rec\xEF\xBF\xBD/1");
  EXPECT_NO_THROW(stop_answer(s).dump());
}

TEST(Summary, StartAnswerKeysInOrder) {
  EXPECT_EQ(start_answer({.mic_name = "Built-in Microphone"}).dump(),
            R"({"sample_rate":16000,"channels":2,"mic_name":"Built-in Microphone"})");
}

}  // namespace
}  // namespace velmor::audio_plugin
