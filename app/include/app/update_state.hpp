// What the update flow keeps between its tasks: the package downloaded in the
// background, the version the last check offered, the version the user put
// off and the updater's status key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/plugins/updater.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

// A release and its verified package.
struct DownloadedUpdate {
  framework::UpdateRecord update;
  std::shared_ptr<framework::VerifiedPackage> package;
};

// Created empty at start-up and registered as a managed state. Each field has
// its own lock, held only to read, compare or replace it.
struct UpdateState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::updater::UpdateState";

  Mutex<std::optional<DownloadedUpdate>> downloaded_update;
  // The version the last successful check offered.
  Mutex<std::optional<std::string>> available_version;
  // Put off on the "update" card; kept until the process ends.
  Mutex<std::optional<std::string>> deferred_version;
  // A UI-text key that tells where the last update operation is
  // ("update_checking", "update_failed", …); absent at start.
  Mutex<std::optional<std::string>> update_status_key;
};

}  // namespace velmor::app
