// Scripted displays: the monitors and the primary one a test sets.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/stage/displays.hpp"

namespace velmor::app::testing {

inline Monitor monitor(std::optional<std::string> name, int x, int y, unsigned w, unsigned h,
                       double scale = 1.0) {
  return Monitor{std::move(name), {x, y}, {w, h}, scale};
}

// One mutex guards the four scripted fields, and each getter returns a copy, so a test can change
// the script while another thread asks.
class FakeDisplays final : public Displays {
 public:
  Result<std::vector<Monitor>> monitors() override {
    std::lock_guard g(m_);
    // A failure set by fail_with wins over the stored list; primary() and pointer_monitor() go on
    // answering from their own fields.
    if (failure_) return fail(*failure_);
    return monitors_;
  }
  std::optional<Monitor> primary() override {
    std::lock_guard g(m_);
    return primary_;
  }
  std::optional<Monitor> pointer_monitor() override {
    std::lock_guard g(m_);
    return pointer_;
  }

  // Replaces the list and the primary display under one lock and ends an earlier failure. Leaving
  // out the second argument clears the primary display, while the pointer's monitor stays as it
  // was.
  void set(std::vector<Monitor> monitors, std::optional<Monitor> primary = std::nullopt) {
    std::lock_guard g(m_);
    monitors_ = std::move(monitors);
    primary_ = std::move(primary);
    failure_.reset();
  }
  void set_pointer_on(std::optional<Monitor> monitor) {
    std::lock_guard g(m_);
    pointer_ = std::move(monitor);
  }
  void fail_with(std::string text) {
    std::lock_guard g(m_);
    failure_ = std::move(text);
  }

 private:
  std::mutex m_;
  std::vector<Monitor> monitors_;
  std::optional<Monitor> primary_;
  std::optional<Monitor> pointer_;
  std::optional<std::string> failure_;
};

}  // namespace velmor::app::testing
