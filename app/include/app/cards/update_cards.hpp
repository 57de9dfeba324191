// The update flow's cards: "update" offers a downloaded or available version,
// "update_info" tells the result of a check the user asked for.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "system/environment.hpp"

namespace velmor::app {

// What the answers of an "update" card ask of the update flow, which
// manages its implementation; without one the answers do nothing.
class UpdateCardActions {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::updater::UpdateCardActions";
  virtual ~UpdateCardActions() = default;
  // The user chose to update now.
  virtual void install_update_now(const framework::AppHandle& app) = 0;
  // The user closed the card: this version is not offered again.
  virtual void defer_update(const framework::AppHandle& app, const std::string& version) = 0;
};

// Main thread. Posts an "update" card for `version` unless a card about a
// meeting ("soon", "start", "end") is pending; an update card pending is
// replaced.
void post_update_card(const framework::AppHandle& app, std::string version,
                      const system::EnvLookup& env = system::process_env);

// Posts an "update_info" card: `state_word` "failed" tells that the check
// failed, any other word that `version` is the latest.
void post_update_info_card(const framework::AppHandle& app, std::string state_word,
                           std::string version, const system::EnvLookup& env = system::process_env);

}  // namespace velmor::app
