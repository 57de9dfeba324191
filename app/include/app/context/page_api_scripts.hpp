// The page-API scripts that the framework adds to every page of the
// program's web views: its own page API first, then one wrapper per plug-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/context/permissions.hpp"

namespace velmor::app::context {

struct PageApiScript {
  std::string plugin;       // the plug-in's name, as in "plugin:<name>|<command>"
  std::string global_name;  // the global object the script creates
  std::string text;
};

// The wrappers of the plug-ins autostart, clipboard-manager, deep-link,
// global-shortcut, notification, updater and window-state, in this order.
// Each does nothing unless the framework's page API (window.__VELMOR__)
// already exists, and otherwise creates its own global that invokes the
// plug-in's commands (as listed in the manifest table).
std::vector<PageApiScript> plugin_page_api_scripts(const ManifestTable& manifests);

}  // namespace velmor::app::context
