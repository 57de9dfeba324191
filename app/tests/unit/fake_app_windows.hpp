// A recording stand-in for the program's windows: each window keeps its URL,
// visibility, focus and placement (and the options it was built with), and
// every operation is listed in order.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/app_windows.hpp"

namespace velmor::app::testing {

// Keeps windows in a map by label. Most operations go through record(), which changes the State
// and lists the operation under one lock; the setters meant for tests change the state without
// listing anything. Operations on an unknown label are ignored and not listed, so a test can tell
// a call that reached a window from one that did not.
class FakeAppWindows final : public AppWindows {
 public:
  struct State {
    // Stays empty for a window added without a URL.
    std::optional<std::string> url;
    bool visible = true;
    bool focused = false;
    bool fullscreen = false;
    bool on_top = false;
    framework::LogicalPosition position;
    framework::LogicalSize size;
    // Tells which corner the position is measured from, so position and anchor have to be read
    // together.
    framework::PositionAnchor anchor = framework::PositionAnchor::TopLeft;
    std::optional<framework::Monitor> monitor;
    std::optional<framework::WindowOptions> options;  // when built here
  };

  // A window that exists already (the main window).
  void add(const std::string& label, std::optional<std::string> url = std::nullopt,
           std::optional<framework::Monitor> on = std::nullopt) {
    std::lock_guard g(m_);
    // Adding a label again starts over from the defaults and loses the earlier focus, placement
    // and options.
    windows_[label] = State{};
    windows_[label].url = std::move(url);
    windows_[label].monitor = std::move(on);
  }
  void set_focused(const std::string& label, bool on) {
    std::lock_guard g(m_);
    windows_[label].focused = on;
  }
  void set_visible(const std::string& label, bool on) {
    std::lock_guard g(m_);
    windows_[label].visible = on;
  }
  // Takes the window away without listing an operation, unlike close and destroy.
  void remove(const std::string& label) {
    std::lock_guard g(m_);
    windows_.erase(label);
  }
  // Once set, the text fails every later build, as nothing here resets it.
  void fail_builds(std::string text) {
    std::lock_guard g(m_);
    build_failure_ = std::move(text);
  }

  Status build(const framework::WindowBuilder& builder) override {
    std::lock_guard g(m_);
    const auto& o = builder.options();
    // The forced failure comes before the check for a duplicate label. Neither refusal adds a
    // window or lists an operation.
    if (build_failure_) return fail(*build_failure_);
    if (windows_.count(o.label)) return fail("a window with the label " + o.label + " exists");
    State s;
    s.url = o.url.value;
    s.visible = o.visible;
    s.on_top = o.always_on_top;
    // Without a position or size in the options, the State keeps its default value.
    if (o.position) s.position = *o.position;
    s.anchor = o.position_anchor;
    if (o.inner_size) s.size = *o.inner_size;
    s.options = o;
    windows_[o.label] = s;
    operations_.push_back(o.label + ": build " + o.url.value);
    return {};
  }
  bool exists(const std::string& label) override {
    std::lock_guard g(m_);
    return windows_.count(label) > 0;
  }
  std::optional<std::string> url(const std::string& label) override {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    // The answer is empty both for an unknown window and for a known one without a URL; exists()
    // tells them apart.
    return it == windows_.end() ? std::nullopt : it->second.url;
  }
  void navigate(const std::string& label, const std::string& url) override {
    record(label, "navigate " + url, [&](State& s) { s.url = url; });
  }
  void show(const std::string& label) override {
    record(label, "show", [](State& s) { s.visible = true; });
  }
  void hide(const std::string& label) override {
    record(label, "hide", [](State& s) { s.visible = false; });
  }
  void reload(const std::string& label) override {
    record(label, "reload", [](State&) {});
  }
  // A script reaches an existing window's page unless the pages are gone.
  bool eval(const std::string& label, const std::string& script) override {
    // Stays false when the window is unknown, because record() then never runs the change. With
    // the pages gone the eval is still listed, so a test can see that it was tried.
    bool handed = false;
    record(label, "eval " + script, [&](State&) { handed = !pages_gone_; });
    return handed;
  }
  void set_pages_gone(bool gone) {
    std::lock_guard g(m_);
    pages_gone_ = gone;
  }
  void unminimize(const std::string& label) override {
    record(label, "unminimize", [](State&) {});
  }
  void set_focus(const std::string& label) override {
    // Only this window's flag changes; another window that had the focus keeps it.
    record(label, "focus", [](State& s) { s.focused = true; });
  }
  void close(const std::string& label) override {
    // A close goes on to destroy the window (nothing refuses it here).
    std::lock_guard g(m_);
    if (!windows_.count(label)) return;
    windows_.erase(label);
    operations_.push_back(label + ": close");
  }
  void destroy(const std::string& label) override {
    std::lock_guard g(m_);
    if (!windows_.count(label)) return;
    windows_.erase(label);
    operations_.push_back(label + ": destroy");
  }
  void set_fullscreen(const std::string& label, bool on) override {
    record(label, on ? "fullscreen on" : "fullscreen off", [&](State& s) { s.fullscreen = on; });
  }
  void set_always_on_top(const std::string& label, bool on) override {
    record(label, on ? "on top" : "not on top", [&](State& s) { s.on_top = on; });
  }
  void set_position(const std::string& label, framework::LogicalPosition p) override {
    record(label, "move " + coords(p.x, p.y), [&](State& s) {
      s.position = p;
      // A plain move counts from the top left, so an anchor left by an earlier set_bounds must not
      // survive it.
      s.anchor = framework::PositionAnchor::TopLeft;
    });
  }
  void set_size(const std::string& label, framework::LogicalSize size) override {
    record(label, "size " + coords(size.width, size.height), [&](State& s) { s.size = size; });
  }
  void set_bounds(const std::string& label, framework::LogicalPosition p,
                  framework::LogicalSize size, framework::PositionAnchor anchor) override {
    // The corner is listed only for the bottom right. Position 24,24 with size 320,96 gives
    // "bounds 24,24 320,96 from bottom-right", and the same call anchored top left ends after the
    // size.
    const char* corner =
        anchor == framework::PositionAnchor::BottomRight ? " from bottom-right" : "";
    record(label, "bounds " + coords(p.x, p.y) + " " + coords(size.width, size.height) + corner,
           [&](State& s) {
             s.position = p;
             s.size = size;
             s.anchor = anchor;
           });
  }
  std::optional<bool> is_focused(const std::string& label) override {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    // An empty answer means there is no such window, which callers can tell from a window that is
    // merely not focused.
    if (it == windows_.end()) return std::nullopt;
    return it->second.focused;
  }
  std::optional<bool> is_visible(const std::string& label) override {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.visible;
  }
  std::optional<framework::Monitor> current_monitor(const std::string& label) override {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.monitor;
  }

  bool visible(const std::string& label) {
    std::lock_guard g(m_);
    return windows_[label].visible;
  }
  State state(const std::string& label) {
    std::lock_guard g(m_);
    // Returns a copy, so the caller can read it without the lock. An unknown label throws
    // std::out_of_range.
    return windows_.at(label);
  }
  // "label: operation", in order.
  std::vector<std::string> operations() {
    std::lock_guard g(m_);
    return operations_;
  }
  void clear() {
    // Forgets only the list; the windows and their state remain.
    std::lock_guard g(m_);
    operations_.clear();
  }

 private:
  static std::string coords(double a, double b) {
    // std::to_string writes six decimals, so trailing zeros go first and then a bare point: 24
    // becomes "24.000000", "24." and "24", while 0.5 becomes "0.5". The point also protects the
    // zeros of a whole number, so 100 stays "100".
    auto text = [](double v) {
      std::string s = std::to_string(v);
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
      return s;
    };
    return text(a) + "," + text(b);
  }
  // The change runs while m_ is held. It may read members such as pages_gone_ directly, but must
  // not call a method that takes the lock again, as std::mutex is not recursive.
  template <class F>
  void record(const std::string& label, std::string op, F change) {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    change(it->second);
    operations_.push_back(label + ": " + op);
  }

  // Guards the members below.
  std::mutex m_;
  std::map<std::string, State> windows_;
  std::vector<std::string> operations_;
  std::optional<std::string> build_failure_;
  bool pages_gone_ = false;
};

}  // namespace velmor::app::testing
