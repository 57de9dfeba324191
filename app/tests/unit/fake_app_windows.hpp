// A recording stand-in for the program's windows: it keeps each window's URL
// and visibility and lists every operation in order.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/app_windows.hpp"

namespace velmor::app::testing {

class FakeAppWindows final : public AppWindows {
 public:
  struct State {
    std::optional<std::string> url;
    bool visible = true;
    std::optional<bool> focused = false;  // nothing: the question fails
  };

  void add(const std::string& label, std::optional<std::string> url) {
    std::lock_guard g(m_);
    windows_[label] = State{std::move(url), true};
  }

  bool exists(const std::string& label) override {
    std::lock_guard g(m_);
    return windows_.count(label) > 0;
  }
  std::optional<std::string> url(const std::string& label) override {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::nullopt : it->second.url;
  }
  void navigate(const std::string& label, const std::string& url) override {
    record(label, "navigate " + url, [&](State& s) { s.url = url; });
  }
  void reload(const std::string& label) override { record(label, "reload"); }
  void eval(const std::string& label, const std::string& script) override {
    record(label, "eval " + script);
  }
  void show(const std::string& label) override {
    record(label, "show", [](State& s) { s.visible = true; });
  }
  void hide(const std::string& label) override {
    record(label, "hide", [](State& s) { s.visible = false; });
  }
  void unminimize(const std::string& label) override { record(label, "unminimize"); }
  void set_focus(const std::string& label) override { record(label, "focus"); }
  std::optional<bool> is_focused(const std::string& label) override {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::nullopt : it->second.focused;
  }
  std::optional<bool> is_visible(const std::string& label) override {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::nullopt : std::optional(it->second.visible);
  }
  void set_focused(const std::string& label, std::optional<bool> focused) {
    std::lock_guard g(m_);
    windows_[label].focused = focused;
  }

  // "label: operation", in order.
  std::vector<std::string> operations() {
    std::lock_guard g(m_);
    return operations_;
  }
  void clear() {
    std::lock_guard g(m_);
    operations_.clear();
  }
  bool visible(const std::string& label) {
    std::lock_guard g(m_);
    return windows_[label].visible;
  }

 private:
  template <class F = void (*)(State&)>
  void record(
      const std::string& label, std::string op, F change = [](State&) {}) {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    change(it->second);
    operations_.push_back(label + ": " + op);
  }

  std::mutex m_;
  std::map<std::string, State> windows_;
  std::vector<std::string> operations_;
};

}  // namespace velmor::app::testing
