#include "app/desktop_settings/meeting_app_source.hpp"

namespace velmor::app {

namespace {

// Until meeting detection is part of the program there is nothing to list.
class NoMeetingApps final : public MeetingAppSource {
 public:
  std::vector<InstalledAppEntry> list_installed_apps() override { return {}; }
  std::optional<std::string> meeting_app_name(std::string_view) override { return std::nullopt; }
  bool is_browser_app(std::string_view) override { return false; }
};

}  // namespace

std::shared_ptr<MeetingAppSource> system_meeting_app_source() {
  return std::make_shared<NoMeetingApps>();
}

}  // namespace velmor::app
