// Update cards for tests: records what the update flow posts, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/updater/update_flow.hpp"

namespace velmor::app::testing {

class RecordedCards final : public UpdateCards {
 public:
  void post_update_card(const framework::AppHandle&, const std::string& version) override {
    std::lock_guard g(m);
    posted.push_back("update " + version);
  }
  void post_update_info_card(const framework::AppHandle&, const std::string& state,
                             const std::string& running_version) override {
    std::lock_guard g(m);
    posted.push_back("update_info " + state + " " + running_version);
  }
  std::mutex m;
  std::vector<std::string> posted;
};

}  // namespace velmor::app::testing
