// What the settings view lists of meeting detection: the installed
// applications, the display name of those that count as meeting
// applications, and which of them are browsers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/installed_app.hpp"

namespace velmor::app {

class MeetingAppSource {
 public:
  virtual ~MeetingAppSource() = default;
  // In the order the installed-application list gives.
  virtual std::vector<detect::InstalledApp> list_installed_apps() = 0;
  // The display name when the application counts as a meeting application
  // (the built-in tables and browsers; no user-added apps), else nothing.
  virtual std::optional<std::string> meeting_app_name(const detect::InstalledApp& app) = 0;
  virtual bool is_browser_app(std::string_view id) = 0;
};

// Meeting detection's lists on this machine.
std::shared_ptr<MeetingAppSource> system_meeting_app_source();

}  // namespace velmor::app
