// The program as `scripts/run` starts it: the main window opens on the
// embedded launch screen, which shows its offline state when the platform
// cannot be reached. Looked at on the virtual display.
#include "integration/running_program.hpp"
#include "page_driver.hpp"
#include "test_server.hpp"
#include "x11_capture.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace velmor::app {
namespace {

using testing::RunningProgram;

// Pixels that differ between two captures of the same size below the mark,
// whose bars stop wherever they happened to be: the message area.
size_t differing_pixels_below_mark(const testing::Capture& a, const testing::Capture& b) {
  if (a.width != b.width || a.height != b.height) return size_t{a.width} * a.height;
  // The mark, 84 px wide and 77 px high, stands in the centre of the window.
  const size_t first_row = a.height / 2 + 45;
  size_t differing = 0;
  for (size_t i = first_row * a.width * 3; i + 2 < a.rgb.size(); i += 3) {
    if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) {
      ++differing;
    }
  }
  return differing;
}

// The main window once it shows the offline state and has stopped changing
// below the mark (the message fades in), or the last capture when the
// deadline passes first.
std::optional<testing::Capture> settled_offline_view(const RunningProgram& program) {
  std::optional<testing::Capture> shot;
  std::optional<testing::Capture> previous;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline && program.running()) {
    shot = testing::capture_window_of(program.pid(), "Velmor");
    // The offline title and text are the only dark pixels the launch screen
    // draws in the light scheme. A window not painted yet reads back as one
    // dark colour, so wait for a light page with some dark text on it.
    const bool offline_painted =
        shot && shot->distinct_colours() > 8 && shot->count_darker_than(90) > 200 &&
        shot->count_darker_than(90) < size_t{shot->width} * shot->height / 5;
    if (offline_painted && previous && differing_pixels_below_mark(*shot, *previous) == 0) break;
    previous = offline_painted ? shot : std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return shot;
}

TEST(LaunchScreen, TheMainWindowShowsTheOfflineStateWhenThePlatformIsUnreachable) {
  if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  velmor::testing::TempDir home;
  RunningProgram program(home.path());
  ASSERT_GT(program.pid(), 0) << "the program did not start";

  std::optional<testing::Capture> shot = settled_offline_view(program);
  ASSERT_TRUE(program.running()) << "the program ended";
  ASSERT_TRUE(shot.has_value()) << "no window titled Velmor";
  const std::string path = std::string(VELMOR_TEST_OUTPUT_DIR) + "/launch-screen-offline.png";
  shot->save_png(path);
  EXPECT_GE(shot->width, 900u);
  EXPECT_GE(shot->height, 600u);
  EXPECT_GT(shot->distinct_colours(), 8u) << "blank window; see " << path;
  EXPECT_GT(shot->count_darker_than(90), 200u) << "no offline text; see " << path;
}

// Japanese offline texts, drawn once with the machine's fonts and once with
// every font that can write Japanese hidden from fontconfig: the second shows
// the empty boxes of missing glyphs, so when the two look alike, the first
// did too.
TEST(LaunchScreen, JapaneseTextsAreDrawnWithGlyphsNotEmptyBoxes) {
  if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  velmor::testing::TempDir work;
  const auto without_japanese_fonts = work.path() / "fonts-without-japanese.conf";
  std::ofstream(without_japanese_fonts) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><pattern><patelt name="lang"><string>ja</string></patelt></pattern></rejectfont></selectfont>
</fontconfig>
)";

  auto offline_view_in_japanese =
      [&](const std::string& name,
          std::vector<std::string> env) -> std::optional<testing::Capture> {
    const auto home = work.path() / name;
    std::filesystem::create_directories(home / "config" / "app.velmor.desktop");
    std::ofstream(home / "config" / "app.velmor.desktop" / "settings.json") << R"({"lang": "ja"})";
    RunningProgram program(home, env);
    if (program.pid() <= 0) return std::nullopt;
    auto shot = settled_offline_view(program);
    if (shot)
      shot->save_png(std::string(VELMOR_TEST_OUTPUT_DIR) + "/launch-screen-" + name + ".png");
    return shot;
  };
  const auto drawn = offline_view_in_japanese("japanese", {});
  const auto boxes = offline_view_in_japanese(
      "japanese-without-fonts", {"FONTCONFIG_FILE=" + without_japanese_fonts.string()});
  ASSERT_TRUE(drawn && boxes) << "no window titled Velmor";
  ASSERT_EQ(std::pair(drawn->width, drawn->height), std::pair(boxes->width, boxes->height));
  EXPECT_GT(drawn->count_darker_than(90), 200u) << "no offline text";
  // Forty-odd glyphs against as many boxes: far more than a few stray pixels.
  EXPECT_GT(differing_pixels_below_mark(*drawn, *boxes), 2000u)
      << "the Japanese text looks as it does without a Japanese font; see "
      << VELMOR_TEST_OUTPUT_DIR << "/launch-screen-japanese*.png";
}

}  // namespace
}  // namespace velmor::app
