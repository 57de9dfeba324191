// A shell opener for tests: records what would have been opened.
#pragma once

#include <algorithm>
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
  // Starts the applications listed in `installed`.
  Status launch_application(const std::string& desktop_id) override {
    std::lock_guard g(m);
    tried_applications.push_back(desktop_id);
    if (std::find(installed.begin(), installed.end(), desktop_id) == installed.end()) {
      return fail(std::string(kNotInstalled));
    }
    applications.push_back(desktop_id);
    return {};
  }
  std::mutex m;
  std::vector<std::string> targets;
  std::vector<std::string> installed;
  std::vector<std::string> tried_applications;
  std::vector<std::string> applications;  // started
};

}  // namespace velmor::app::testing
