// Scripted desktop windows for the shareable list and the frame feed: each
// window's facts, and for the feed a picture that the test changes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/stage/shareable_windows.hpp"
#include "app/stage/stage_feed.hpp"

namespace velmor::app::testing {

struct DesktopWindow {
  uint32_t id = 0;
  std::string app;
  uint32_t width = 800;
  uint32_t height = 600;
  std::string title;
  bool minimised = false;
  // The default process id is the same for each window, so windows share a process unless a test
  // gives them different ids.
  std::optional<uint32_t> pid = 100;
  bool size_readable = true;
};

inline DesktopWindow desktop_window(uint32_t id, std::string app, uint32_t width = 800,
                                    uint32_t height = 600, std::string title = "") {
  DesktopWindow w;
  w.id = id;
  w.app = std::move(app);
  w.width = width;
  w.height = height;
  w.title = std::move(title);
  return w;
}

class FakeTopLevelWindows final : public TopLevelWindows {
 public:
  explicit FakeTopLevelWindows(std::vector<DesktopWindow> windows) : windows_(std::move(windows)) {}

  Result<std::vector<uint32_t>> list() override {
    // Fails the listing alone; the queries by id still answer from the scripted windows.
    if (failure_) return fail(*failure_);
    std::vector<uint32_t> out;
    for (const auto& w : windows_) out.push_back(w.id);
    return out;
  }
  bool is_minimised(uint32_t id) override { return find(id).minimised; }
  std::optional<uint32_t> process_id(uint32_t id) override { return find(id).pid; }
  std::optional<FrameSize> frame_size(uint32_t id) override {
    const auto& w = find(id);
    if (!w.size_readable) return std::nullopt;
    return FrameSize{w.width, w.height};
  }
  std::string app_name(uint32_t id) override {
    // Noted before the lookup, in call order and with repeats, so a test can tell which windows
    // had their name read and how often.
    names_asked_.push_back(id);
    return find(id).app;
  }
  std::string title(uint32_t id) override { return find(id).title; }

  void fail_with(std::string text) { failure_ = std::move(text); }
  const std::vector<uint32_t>& names_asked() const { return names_asked_; }

 private:
  const DesktopWindow& find(uint32_t id) const {
    for (const auto& w : windows_) {
      if (w.id == id) return w;
    }
    // An id outside the script throws instead of giving default facts, so code that asks about a
    // window it was not given shows up in the test.
    throw std::logic_error("no such window");
  }
  std::vector<DesktopWindow> windows_;
  std::optional<std::string> failure_;
  std::vector<uint32_t> names_asked_;
};

// Windows whose pictures a test sets; a picture is its change sample and
// its size.
class FakeWindowFrames final : public WindowFrameSource {
 public:
  struct Picture {
    uint8_t shade = 0;
    uint32_t width = 640;
    uint32_t height = 480;
    bool capture_fails = false;
    bool encode_fails = false;
    bool unreadable = false;  // shown, but its picture cannot be read
  };

  void set(uint32_t id, Picture p) {
    std::lock_guard g(m_);
    windows_[id] = p;
  }
  void remove(uint32_t id) {
    std::lock_guard g(m_);
    windows_.erase(id);
  }
  int encodes() {
    std::lock_guard g(m_);
    return encodes_;
  }
  int captures() {
    std::lock_guard g(m_);
    return captures_;
  }

  // The view keeps a plain pointer to this object, which therefore has to outlive it. Views share
  // the windows, the counters and the lock, while the last captured picture belongs to one view.
  std::unique_ptr<WindowFrames> open() override { return std::make_unique<View>(this); }

 private:
  class View final : public WindowFrames {
   public:
    explicit View(FakeWindowFrames* owner) : owner_(owner) {}
    Result<std::vector<uint32_t>> window_ids() override {
      std::lock_guard g(owner_->m_);
      std::vector<uint32_t> out;
      // The map is ordered by id, so the ids come out ascending whatever the order of the set()
      // calls.
      for (const auto& [id, p] : owner_->windows_) out.push_back(id);
      return out;
    }
    Result<std::vector<uint8_t>, detect::CaptureError> capture(uint32_t id) override {
      std::lock_guard g(owner_->m_);
      // Counted before the outcome is known: attempts on missing or failing windows are included.
      ++owner_->captures_;
      auto it = owner_->windows_.find(id);
      // A window that was removed and one scripted to fail give the same error; an unreadable one
      // gets its own error below, with the flag set.
      if (it == owner_->windows_.end() || it->second.capture_fails) return fail("capture failed");
      if (it->second.unreadable) return fail(detect::CaptureError("cannot read", true));
      // Reached after a successful capture only, so a failed one leaves the earlier picture in
      // place for encode_last().
      last_ = it->second;
      // A sample of 64 x 36 pixels at three bytes each, 6912 bytes, all equal to the shade. A new
      // shade changes every byte; a new width or height changes none.
      return std::vector<uint8_t>(64 * 36 * 3, it->second.shade);
    }
    Result<JpegFrame> encode_last() override {
      std::lock_guard g(owner_->m_);
      ++owner_->encodes_;
      if (!last_ || last_->encode_fails) return fail("cannot encode");
      // The reported size goes through feed_frame_size, as the feed's frames do, so it can differ
      // from the window's own size.
      const FrameSize size = feed_frame_size({last_->width, last_->height});
      // The JPEG start marker followed by the shade: enough for a test to tell which picture was
      // encoded.
      return JpegFrame{{0xFF, 0xD8, last_->shade}, size.width, size.height};
    }

   private:
    FakeWindowFrames* owner_;
    std::optional<Picture> last_;
  };

  std::mutex m_;
  std::map<uint32_t, Picture> windows_;
  int encodes_ = 0;
  int captures_ = 0;
};

}  // namespace velmor::app::testing
