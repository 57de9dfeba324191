/*
 * Compares debug renderings with exact strings, then checks what a log capture stores and which
 * levels pass after it has gone. The rendering cases sit in one table of finished strings, so a
 * new form needs only a new row. The log test reads the captured event while the capture lives and
 * asks about the filter after its block has closed.
 */
#include "util/debug_text.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// The number rows sit on both sides of each change of form: 1e15 is written out with ".0" and 1e16
// is not, 0.0001 is written out and 0.00001 becomes 1e-5. Durations use the largest unit that
// gives at least 1, so 1,500,000 ns reads 1.5ms, and a negative one reads 0ns.
TEST(DebugText, Forms) {
  struct Case {
    std::string got, want;
  };
  std::optional<bool> none;
  const Case cases[] = {
      {dbg::of(std::string("a\"b\\c\n\t\x01")), R"("a\"b\\c\n\t\u{1}")"},
      {dbg::of(std::optional<bool>(true)), "Some(true)"},
      {dbg::of(none), "None"},
      {dbg::of(std::optional<std::string>("Mic")), "Some(\"Mic\")"},
      {dbg::of(std::vector<std::string>{"a", "b"}), R"(["a", "b"])"},
      {dbg::of(std::vector<int>{}), "[]"},
      {dbg::of(1.0), "1.0"},
      {dbg::of(0.1), "0.1"},
      {dbg::of(1.5f), "1.5"},
      {dbg::of(40.0), "40.0"},
      {dbg::of(40.0f), "40.0"},
      {dbg::of(0.0001), "0.0001"},
      {dbg::of(0.00001), "1e-5"},
      {dbg::of(1e16), "1e16"},
      {dbg::of(1e15), "1000000000000000.0"},
      {dbg::of(-2.5e-7), "-2.5e-7"},
      {dbg::of(0.1f), "0.1"},
      {dbg::of(-3), "-3"},
      {dbg::of(std::chrono::nanoseconds(59'900'000'000)), "59.9s"},
      {dbg::of(std::chrono::nanoseconds(60'000'000'000)), "60s"},
      {dbg::of(std::chrono::nanoseconds(1'000'000'001)), "1.000000001s"},
      {dbg::of(std::chrono::nanoseconds(1'500'000)), "1.5ms"},
      {dbg::of(std::chrono::nanoseconds(2'500)), "2.5\u00b5s"},
      {dbg::of(std::chrono::nanoseconds(7)), "7ns"},
      {dbg::of(std::chrono::nanoseconds(-5)), "0ns"},
      {dbg::record("DefaultOutputChanged", {{"headphone", dbg::of(std::optional<bool>(false))}}),
       "DefaultOutputChanged { headphone: Some(false) }"},
      {dbg::record("DefaultInputChanged", {}), "DefaultInputChanged"},
      {dbg::tuple("BrnwOnnxError", dbg::tuple("Ort", "x")), "BrnwOnnxError(Ort(x))"},
      // Text that is not UTF-8: each broken piece becomes one U+FFFD.
      {dbg::quoted("a\xff" "b"), "\"a\uFFFD" "b\""},
      {dbg::quoted("\xF0\x9F\x98"), "\"\uFFFD\""},
      {dbg::quoted("\xE1\x80" "A"), "\"\uFFFD" "A\""},
      {dbg::quoted("\xED\xA0\x80"), "\"\uFFFD\uFFFD\uFFFD\""},
      {dbg::quoted("\xC0\xAF"), "\"\uFFFD\uFFFD\""},
      {dbg::quoted("\xF0\x9F\x98\x80 \xC3\xBC"), "\"\U0001F600 \u00FC\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace velmor

#include "util/log.hpp"

namespace velmor {
namespace {

TEST(Log, CaptureSeesEventsWithTypedFieldsAndRestoresFilter) {
  {
    // The capture lives only to the end of this block, which is what lets the last two checks see
    // the filter as it is afterwards.
    log::Capture capture;
    log::info("audio_actual::mic", "mic_samples_dropped",
              {log::f("device", "USB Mic"), log::f("dropped", 12), log::f("headphone", std::optional<bool>())});
    // Stops the test unless the event is there, because the next step dereferences what find
    // returns.
    ASSERT_EQ(capture.count("mic_samples_dropped"), 1u);
    auto e = *capture.find("mic_samples_dropped");
    EXPECT_EQ(e.target, "audio_actual::mic");
    EXPECT_EQ(e.fields[0].value, "USB Mic");
    // A string field is kept without quotes and marked as text, while the number and the empty
    // optional are kept as "12" and "None".
    EXPECT_TRUE(e.fields[0].text);
    EXPECT_EQ(e.field("dropped"), "12");
    EXPECT_EQ(e.field("headphone"), "None");
  }
  EXPECT_FALSE(log::enabled(log::Level::Info, "x")) << "default filter passes warnings and errors only";
  EXPECT_TRUE(log::enabled(log::Level::Warn, "x"));
}

}  // namespace
}  // namespace velmor
