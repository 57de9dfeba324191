// A shell opener for tests: records what would have been opened.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/os.hpp"

namespace velmor::app::testing {

class RecordingLauncher final : public ShellLauncher {
 public:
  Status launch(const std::string& target) override {
    std::lock_guard g(m);
    targets.push_back(target);
    return {};
  }
  std::mutex m;
  std::vector<std::string> targets;
};

}  // namespace velmor::app::testing
