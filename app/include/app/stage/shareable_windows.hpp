// The windows of other applications that the page may offer for a stage
// feed: top-level, not minimised, at least 320 x 200 pixels, with an
// application name; sorted by that name, the widest window of an
// application first.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/window_capture.hpp"
#include "framework/app.hpp"
#include "util/result.hpp"

namespace velmor::app {

struct ShareableWindow {
  uint32_t id = 0;  // the window's X id, as the page hands it back
  std::string app;
  std::string title;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ShareableWindow&) const = default;
};

inline constexpr uint32_t kMinShareableWidth = 320;
inline constexpr uint32_t kMinShareableHeight = 200;
// Desktop shell parts that are never offered, compared exactly.
inline constexpr std::array<std::string_view, 5> kNeverListedApps = {
    "Dock", "Window Server", "WindowManager", "Control Center", "Notification Center"};

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The top-level windows of the desktop and what is known of each. Every
// query on a window that is gone or unreadable answers nothing (or false,
// or empty text).
class TopLevelWindows {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage::TopLevelWindows";
  virtual ~TopLevelWindows() = default;

  // The top-level windows front to back, without this process's own; fails
  // with the reason when the list cannot be read.
  virtual Result<std::vector<uint32_t>> list() = 0;
  virtual bool is_minimised(uint32_t id) = 0;
  virtual std::optional<uint32_t> process_id(uint32_t id) = 0;
  // The size of the window with its frame.
  virtual std::optional<FrameSize> frame_size(uint32_t id) = 0;
  // The name of the application that owns the window; empty when unknown.
  virtual std::string app_name(uint32_t id) = 0;
  virtual std::string title(uint32_t id) = 0;
};

// The windows the page may offer, from `windows`, leaving out those of
// process `own_pid`. The cheap tests (minimised, own process, size) come
// before the application name is looked up.
Result<std::vector<ShareableWindow>> list_shareable_windows(TopLevelWindows& windows,
                                                            uint32_t own_pid);

// The windows that `capture` lists, without this process's own, named by
// the desktop entry of their executable, else by the executable's file
// name. Every call fails with the capture's text when it could not be
// opened.
std::shared_ptr<TopLevelWindows> top_level_windows_of(
    Result<std::unique_ptr<detect::WindowCapture>> capture);
// The same over the X display's window capture.
std::shared_ptr<TopLevelWindows> x11_top_level_windows();
// The managed TopLevelWindows when one is registered, else the X display's.
std::shared_ptr<TopLevelWindows> top_level_windows(const framework::AppHandle& app);

}  // namespace velmor::app
