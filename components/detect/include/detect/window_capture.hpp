// Window pictures: the top-level windows of the display, one window's picture
// as RGBA, the small change sample of a picture and its JPEG form.
//
// The screen-share capture and the stage frame feed both work from these: a
// 64 x 36 RGB sample tells whether a window's picture changed, and only a
// changed picture is scaled and encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmor::detect {

// An 8-bit RGBA picture: rows from the top, 4 bytes a pixel (red, green,
// blue, alpha), no padding between rows.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

inline constexpr uint32_t SAMPLE_WIDTH = 64;
inline constexpr uint32_t SAMPLE_HEIGHT = 36;
inline constexpr size_t SAMPLE_BYTES = size_t{SAMPLE_WIDTH} * SAMPLE_HEIGHT * 3;  // 6,912

// The change sample of a picture: SAMPLE_WIDTH x SAMPLE_HEIGHT pixels of
// 8-bit RGB, row by row from the top.
using Sample = std::vector<uint8_t>;

// The picture scaled to exactly 64 x 36 (aspect ratio not kept) with a
// triangle filter, alpha dropped: SAMPLE_BYTES bytes. An empty picture gives
// a black sample.
Sample to_rgb8_image(const RgbaImage& picture);

// Pixels as a window system hands them over: 4 bytes a pixel, rows `stride`
// bytes apart from the top, red, green and blue at these byte offsets of a
// pixel; the fourth byte plays no part.
struct PixelRows {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  uint8_t red = 0;
  uint8_t green = 1;
  uint8_t blue = 2;
};

// The change sample of those pixels: the same bytes as to_rgb8_image of the
// picture they show, without making that RGBA picture first. No pixels (or
// a side of 0) give a black sample.
Sample sample_of_pixels(const PixelRows& pixels);

// The picture scaled to width x height with a triangle filter whose support
// widens with the reduction; all four channels alike. Both sizes at least 1.
RgbaImage resize_rgba_image(const RgbaImage& picture, uint32_t width, uint32_t height);

inline constexpr uint32_t JPEG_MAX_WIDTH = 1920;
inline constexpr int JPEG_QUALITY = 80;

struct EncodedJpeg {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;  // of the encoded picture
  uint32_t height = 0;
};

// A baseline JPEG at quality 80 of the picture (alpha dropped); a picture
// wider than 1,920 pixels is first scaled to 1,920 wide, its height the
// nearest integer to height x 1920 / width (at least 1). Fails with the
// encoder's text when a side is 0 or above 65,535 pixels.
Result<EncodedJpeg> encode_jpeg(const RgbaImage& picture);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::span<const uint8_t> bytes);

// A top-level window: its X window id.
using WindowHandle = uint32_t;

// A window's outer bounds on the screen, frame included, in pixels.
struct FrameBounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const FrameBounds&) const = default;
};

// Why a capture failed. A window that is gone, not shown or without a size
// may give a picture again later; a window that is shown but whose picture
// cannot be read from anywhere is `unreadable`.
struct CaptureError {
  std::string text;
  bool unreadable = false;

  CaptureError() = default;
  CaptureError(std::string t, bool u) : text(std::move(t)), unreadable(u) {}
  // Every failure that does not say otherwise may pass.
  CaptureError(Error e) : text(std::move(e.text)) {}
};

// The display's top-level application windows as window capture sees them.
// One object serves one thread at a time; its calls are serialised.
class WindowCapture {
 public:
  virtual ~WindowCapture() = default;
  // The top-level windows that can be captured, front to back (minimised
  // ones included). Fails with a text when the window system cannot be read.
  virtual Result<std::vector<WindowHandle>> list_windows() = 0;
  // The window's title as it reports it; fails when it cannot be read.
  virtual Result<std::string> window_title(WindowHandle window) = 0;
  // The window's current picture.
  virtual Result<RgbaImage> capture_window(WindowHandle window) = 0;
  // Captures the window and answers the change sample of its picture
  // (to_rgb8_image of what capture_window answers); the picture itself is
  // kept for last_picture. A capture may answer the sample it made last
  // without reading the picture again when it knows that the window has
  // not changed since. Fails like capture_window, and then nothing is kept.
  virtual Result<Sample, CaptureError> capture_sample(WindowHandle window);
  // The picture of the last capture_sample that succeeded, as RGBA; fails
  // when there is none.
  virtual Result<RgbaImage> last_picture();
  // The id of the process that owns the window: the one the window system
  // knows by its connection; else the number the window gives, when a
  // process agrees with it (process_of_window_claim). Nothing when none can
  // be told or the window is gone.
  virtual std::optional<uint32_t> window_pid(WindowHandle window) = 0;
  // Whether the window is minimised.
  virtual bool is_minimised(WindowHandle window) = 0;
  // The window's bounds with its frame, when they can be read.
  virtual std::optional<FrameBounds> frame_bounds(WindowHandle window) = 0;

 private:
  // What capture_sample keeps when a backend does not keep pictures its own way.
  std::optional<RgbaImage> sampled_;
};

class ProcessTable;

// The process a window's own word names: `claimed_pid` is the number the
// window gives (_NET_WM_PID), which a sandboxed program writes as its id in
// its own pid namespace; `window_class` the program names it gives
// (WM_CLASS). A process agrees when its executable, the program its command
// line runs, its Flatpak id or its snap's name is one of them (letter case
// aside, or under another of the program's known names). The process of
// ours with that number when it agrees, else a sandboxed one, as
// claimed_process tells. Nothing when none can be told.
std::optional<uint32_t> process_of_window_claim(uint32_t claimed_pid,
                                                const std::vector<std::string>& window_class,
                                                ProcessTable& processes);

// The X11 window system of `display_name` (nullptr: $DISPLAY), on a
// connection of its own: the EWMH client list and window properties, a
// window's process as the X server knows the client that made it (the X
// Resource extension; _NET_WM_PID only where the server cannot say), and
// pictures read from the window's own off-screen copy (XComposite), so
// windows covered by others or reaching past the screen's edges are
// captured whole. A window too large for an off-screen copy of sensible size
// (over kMaxOffScreenPixels), or one the server cannot copy, is captured
// where it lies on the screen. Fails when the display cannot be opened.
inline constexpr uint64_t kMaxOffScreenPixels = uint64_t{4096} * 4096;
Result<std::unique_ptr<WindowCapture>> open_x11_window_capture(const char* display_name = nullptr);

}  // namespace velmor::detect
