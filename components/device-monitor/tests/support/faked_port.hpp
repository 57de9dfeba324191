// One sink of the test audio server made to look like a laptop's built-in
// card (form factor "internal") with the active port a test sets: the
// server's null sinks have neither. Everything else the device watcher
// learns (the subscription, the sink's change events, its queries) still
// comes from the server.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "device-monitor/device_monitor.hpp"

namespace velmor::audio::testing {

class FakedPort {
 public:
  explicit FakedPort(std::string sink) : sink_(std::move(sink)) {}
  FakedPort(const FakedPort&) = delete;
  FakedPort& operator=(const FakedPort&) = delete;

  void set(std::optional<std::string> port) {
    std::lock_guard lock(m_);
    port_ = std::move(port);
  }
  // How often a watcher has read the sink's details.
  int reads() {
    std::lock_guard lock(m_);
    return reads_;
  }
  // For system_device_watcher; the object must outlive the watcher.
  OutputDetails details() {
    return [this](OutputDevice as_read) {
      if (as_read.name == sink_) {
        std::lock_guard lock(m_);
        as_read.active_port = port_;
        as_read.form_factor = "internal";
        ++reads_;
      }
      return as_read;
    };
  }

 private:
  std::string sink_;
  std::mutex m_;
  std::optional<std::string> port_;
  int reads_ = 0;
};

}  // namespace velmor::audio::testing
