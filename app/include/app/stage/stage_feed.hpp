// The stage frame feed: the live picture of one window of another
// application sent to the main window's page as JPEG frames ("stage-frame"),
// at most five a second and only when the picture changed, until the page
// starts another feed or stops it, or the window is gone or cannot be read
// ("stage-frame-gone").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/stage/shareable_windows.hpp"
#include "framework/app.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::app {

inline constexpr std::string_view kStageFrameEvent = "stage-frame";
inline constexpr std::string_view kStageFrameGoneEvent = "stage-frame-gone";
inline constexpr std::chrono::milliseconds kStageFramePeriod{200};
inline constexpr uint32_t kStageFrameMaxWidth = 1600;
inline constexpr std::string_view kNotOffered = "this window was not offered for sharing";
// A listed window whose picture cannot be read in this many cycles in a row
// is reported gone: the page hears of it instead of waiting for frames that
// never come. A single failure may be a resize between two requests.
inline constexpr int kUnreadableCyclesAtMost = 5;

// The size a capture is sent at: wider than 1600 pixels it is scaled to
// 1600 x max(1, floor(height x 1600 / width)); otherwise it stays as it is.
FrameSize feed_frame_size(FrameSize capture);

struct JpegFrame {
  std::vector<uint8_t> jpeg;
  uint32_t width = 0;
  uint32_t height = 0;
};

// One publisher's view of the windows: the list it finds its window in, and
// the window's picture. Used by one thread only.
class WindowFrames {
 public:
  virtual ~WindowFrames() = default;
  // Every top-level window, minimised and small ones included; fails when
  // the list cannot be read.
  virtual Result<std::vector<uint32_t>> window_ids() = 0;
  // Captures the window's picture and answers its 64 x 36 RGB change sample;
  // a failure tells whether the picture cannot be read at all.
  virtual Result<std::vector<uint8_t>, detect::CaptureError> capture(uint32_t id) = 0;
  // The picture last captured, scaled to feed_frame_size, as a JPEG.
  virtual Result<JpegFrame> encode_last() = 0;
};

class WindowFrameSource {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage_feed::WindowFrameSource";
  virtual ~WindowFrameSource() = default;
  virtual std::unique_ptr<WindowFrames> open() = 0;
};

// The windows and pictures of `capture`: the change sample of each picture,
// and the last one scaled to feed_frame_size and encoded as a JPEG.
std::unique_ptr<WindowFrames> frames_of(Result<std::unique_ptr<detect::WindowCapture>> capture);
// A source that opens the X display's window capture for each publisher.
std::shared_ptr<WindowFrameSource> x11_window_frame_source();

// Remembers the windows of the list last given to the page: only those may
// be fed.
void offer_shareable_windows(const framework::AppHandle& app,
                             const std::vector<ShareableWindow>& list);

// Makes every earlier publisher end and starts one for window `id`. Refused
// when `id` was not in the list last given to the page.
Status start_stage_feed(const framework::AppHandle& app, uint32_t id,
                        Clock& clock = system_clock());
// Makes every publisher end; sends nothing.
void stop_stage_feed(const framework::AppHandle& app);

}  // namespace velmor::app
