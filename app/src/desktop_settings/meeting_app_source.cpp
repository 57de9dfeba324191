/*
 * Answers questions about installed meeting applications by forwarding them to the detect
 * functions, keeping no state of its own.
 */
#include "app/desktop_settings/meeting_app_source.hpp"

#include "detect/installed_apps.hpp"
#include "detect/meeting_apps.hpp"

namespace velmor::app {

namespace {

class DetectedMeetingApps final : public MeetingAppSource {
 public:
  std::vector<detect::InstalledApp> list_installed_apps() override {
    return detect::list_installed_apps();
  }
  std::optional<std::string> meeting_app_name(const detect::InstalledApp& app) override {
    // The empty list leaves user-added applications out of the lookup; the settings view appends
    // those itself.
    return detect::meeting_app_name(app, {});
  }
  bool is_browser_app(std::string_view id) override { return detect::is_browser_app(id); }
};

}  // namespace

std::shared_ptr<MeetingAppSource> system_meeting_app_source() {
  return std::make_shared<DetectedMeetingApps>();
}

}  // namespace velmor::app
