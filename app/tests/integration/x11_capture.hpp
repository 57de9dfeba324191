// Finding a program's window on the X display and reading its pixels, for
// tests that look at what the program shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app::testing {

struct Capture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom

  // Pixels darker than `luma` (0..255).
  size_t count_darker_than(int luma) const;
  // Distinct colours (each channel reduced to 5 bits).
  size_t distinct_colours() const;
  // Writes a PNG; answers whether it could.
  bool save_png(const std::string& path) const;
};

// The client window of process `pid` whose title is `title`, captured, or
// nothing when there is none (yet).
std::optional<Capture> capture_window_of(int pid, const std::string& title);

}  // namespace velmor::app::testing
