#include <unistd.h>

#include <filesystem>

#include "app/stage/shareable_windows.hpp"
#include "app/stage/stage_feed.hpp"
#include "detect/installed_app.hpp"
#include "detect/installed_apps.hpp"
#include "detect/window_capture.hpp"
#include "system/user_dirs.hpp"

namespace velmor::app {

namespace {

// The display's windows as window capture lists them, without this
// process's own, each named after the program that owns it.
class DesktopWindows final : public TopLevelWindows {
 public:
  explicit DesktopWindows(Result<std::unique_ptr<detect::WindowCapture>> capture)
      : capture_(std::move(capture)) {}

  Result<std::vector<uint32_t>> list() override {
    if (!capture_) return fail(capture_.error().text);
    auto windows = (*capture_)->list_windows();
    if (!windows) return fail(windows.error().text);
    const auto own = static_cast<uint32_t>(::getpid());
    std::vector<uint32_t> out;
    for (detect::WindowHandle w : *windows) {
      if ((*capture_)->window_pid(w) != own) out.push_back(w);
    }
    return out;
  }
  bool is_minimised(uint32_t id) override { return (*capture_)->is_minimised(id); }
  std::optional<uint32_t> process_id(uint32_t id) override { return (*capture_)->window_pid(id); }
  std::optional<FrameSize> frame_size(uint32_t id) override {
    auto bounds = (*capture_)->frame_bounds(id);
    if (!bounds) return std::nullopt;
    // Right minus left as an unsigned 32-bit value: a frame turned inside
    // out reads as very large, never as small.
    return FrameSize{static_cast<uint32_t>(bounds->right - bounds->left),
                     static_cast<uint32_t>(bounds->bottom - bounds->top)};
  }
  std::string title(uint32_t id) override {
    auto title = (*capture_)->window_title(id);
    if (!title) return {};
    return title->substr(0, title->find('\0'));
  }

  // The desktop entry's name of the window's executable, else the
  // executable's file name; empty when the process cannot be read.
  std::string app_name(uint32_t id) override {
    auto pid = process_id(id);
    if (!pid) return {};
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
    if (ec) return {};
    const std::string base = exe.filename().string();
    for (const auto& entry : desktop_entries()) {
      if (entry.name && !entry.name->empty() && detect::same_app_id(entry.id, base)) {
        return *entry.name;
      }
    }
    return base;
  }

 private:
  // Read once per listing, and only when a window reaches the name test.
  const std::vector<detect::InstalledAppEntry>& desktop_entries() {
    if (!entries_) {
      entries_ =
          detect::desktop_entry_source(system::process_env, system::account_home_dir())->entries();
    }
    return *entries_;
  }

  Result<std::unique_ptr<detect::WindowCapture>> capture_;
  std::optional<std::vector<detect::InstalledAppEntry>> entries_;
};

// One publisher's window capture: the change sample of each picture, and
// the last picture scaled to the feed's width and encoded.
class CapturedFrames final : public WindowFrames {
 public:
  explicit CapturedFrames(Result<std::unique_ptr<detect::WindowCapture>> capture)
      : capture_(std::move(capture)) {}

  Result<std::vector<uint32_t>> window_ids() override {
    if (!capture_) return fail(capture_.error().text);
    return (*capture_)->list_windows();
  }
  // The picture stays with the capture, as the window system gave it, and
  // becomes RGBA only when it is encoded: most cycles end at the sample.
  Result<std::vector<uint8_t>, detect::CaptureError> capture(uint32_t id) override {
    if (!capture_) return fail(capture_.error().text);
    return (*capture_)->capture_sample(id);
  }
  Result<JpegFrame> encode_last() override {
    if (!capture_) return fail(capture_.error().text);
    auto last = (*capture_)->last_picture();
    if (!last) return fail(last.error().text);
    const FrameSize size = feed_frame_size({last->width, last->height});
    auto jpeg =
        size.width == last->width
            ? detect::encode_jpeg(*last)
            : detect::encode_jpeg(detect::resize_rgba_image(*last, size.width, size.height));
    if (!jpeg) return fail(jpeg.error().text);
    return JpegFrame{std::move(jpeg->bytes), jpeg->width, jpeg->height};
  }

 private:
  Result<std::unique_ptr<detect::WindowCapture>> capture_;
};

class DisplayFrameSource final : public WindowFrameSource {
 public:
  std::unique_ptr<WindowFrames> open() override {
    return frames_of(detect::open_x11_window_capture());
  }
};

}  // namespace

std::shared_ptr<TopLevelWindows> top_level_windows_of(
    Result<std::unique_ptr<detect::WindowCapture>> capture) {
  return std::make_shared<DesktopWindows>(std::move(capture));
}

std::unique_ptr<WindowFrames> frames_of(Result<std::unique_ptr<detect::WindowCapture>> capture) {
  return std::make_unique<CapturedFrames>(std::move(capture));
}

std::shared_ptr<TopLevelWindows> x11_top_level_windows() {
  return top_level_windows_of(detect::open_x11_window_capture());
}

std::shared_ptr<WindowFrameSource> x11_window_frame_source() {
  return std::make_shared<DisplayFrameSource>();
}

}  // namespace velmor::app
