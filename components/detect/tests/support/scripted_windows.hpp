// A window system whose windows a test scripts, behind WindowCapture.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detect/window_capture.hpp"

namespace velmor::detect::testing {

// A picture of one colour.
inline RgbaImage solid_picture(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  // The first factor is widened to size_t, so the whole product is computed in that type and not
  // in 32 bits. At four bytes a pixel, 800 x 600 gives 1,920,000 bytes.
  RgbaImage picture{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    picture.pixels[i] = r;
    picture.pixels[i + 1] = g;
    picture.pixels[i + 2] = b;
    picture.pixels[i + 3] = 255;
  }
  return picture;
}

// What the fake answers for one window. The defaults give a black 800 x 600 picture that matches
// the bounds, while pid and title stay empty until a test sets them, so window_title fails on a
// default window.
struct ScriptedWindow {
  std::optional<uint32_t> pid;
  std::optional<std::string> title;  // nothing: the title cannot be read
  bool minimised = false;
  std::optional<FrameBounds> bounds = FrameBounds{0, 0, 800, 600};
  // The picture a capture gives, or the capture's failure text.
  Result<RgbaImage> picture = solid_picture(800, 600, 0, 0, 0);
};

// The display's windows, front to back; shared between a test and the fake.
struct ScriptedDisplay {
  // Guards the fields below; a test that touches them directly while another thread uses the fake
  // has to hold it too.
  std::mutex m;
  std::optional<std::string> list_failure;  // listing fails with this text while set
  std::vector<std::pair<WindowHandle, ScriptedWindow>> windows;
  int captures = 0;  // captures made so far

  // Adds the window behind those already there. The reference points into the vector and outlives
  // the lock, so finish with it before the next add or remove, which can move the entries.
  ScriptedWindow& add(WindowHandle handle, ScriptedWindow window = {}) {
    std::lock_guard lock(m);
    windows.emplace_back(handle, std::move(window));
    return windows.back().second;
  }
  // Takes no lock itself: callers already hold the mutex, which is not recursive, and may use the
  // pointer only while they do. Gives null for an unknown handle and the frontmost entry for a
  // duplicated one.
  ScriptedWindow* find(WindowHandle handle) {
    for (auto& [h, w] : windows) {
      if (h == handle) return &w;
    }
    return nullptr;
  }
  void set_picture(WindowHandle handle, Result<RgbaImage> picture) {
    std::lock_guard lock(m);
    if (auto* w = find(handle)) w->picture = std::move(picture);
  }
  void remove(WindowHandle handle) {
    std::lock_guard lock(m);
    std::erase_if(windows, [&](const auto& entry) { return entry.first == handle; });
  }
};

class ScriptedWindowCapture final : public WindowCapture {
 public:
  explicit ScriptedWindowCapture(std::shared_ptr<ScriptedDisplay> display)
      : display_(std::move(display)) {}

  Result<std::vector<WindowHandle>> list_windows() override {
    std::lock_guard lock(display_->m);
    if (display_->list_failure) return fail(*display_->list_failure);
    std::vector<WindowHandle> out;
    for (const auto& [handle, window] : display_->windows) out.push_back(handle);
    return out;
  }
  // An unknown handle and a title scripted as unreadable give the same failure.
  Result<std::string> window_title(WindowHandle handle) override {
    std::lock_guard lock(display_->m);
    auto* w = display_->find(handle);
    if (!w || !w->title) return fail("no title");
    return *w->title;
  }
  Result<RgbaImage> capture_window(WindowHandle handle) override {
    std::lock_guard lock(display_->m);
    // Counted before the lookup, so a capture of a missing window counts as well.
    ++display_->captures;
    auto* w = display_->find(handle);
    if (!w) return fail("window " + std::to_string(handle) + " is gone");
    return w->picture;
  }
  std::optional<uint32_t> window_pid(WindowHandle handle) override {
    std::lock_guard lock(display_->m);
    auto* w = display_->find(handle);
    return w ? w->pid : std::nullopt;
  }
  bool is_minimised(WindowHandle handle) override {
    std::lock_guard lock(display_->m);
    auto* w = display_->find(handle);
    return w && w->minimised;
  }
  std::optional<FrameBounds> frame_bounds(WindowHandle handle) override {
    std::lock_guard lock(display_->m);
    auto* w = display_->find(handle);
    return w ? w->bounds : std::nullopt;
  }

 private:
  std::shared_ptr<ScriptedDisplay> display_;
};

}  // namespace velmor::detect::testing
