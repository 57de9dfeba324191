// Records the panics reported while it lives instead of letting the default
// hook print them; restores the previous hook afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "util/panic.hpp"

namespace velmor::testing {

class PanicRecorder {
 public:
  PanicRecorder() {
    previous_ = set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard g(m_);
      messages_.push_back(info.message.value_or(""));
    });
  }
  ~PanicRecorder() { set_panic_hook(previous_); }
  PanicRecorder(const PanicRecorder&) = delete;
  PanicRecorder& operator=(const PanicRecorder&) = delete;

  std::vector<std::string> messages() {
    std::lock_guard g(m_);
    return messages_;
  }

 private:
  PanicHook previous_;
  std::mutex m_;
  std::vector<std::string> messages_;
};

}  // namespace velmor::testing
