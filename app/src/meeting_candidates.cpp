#include "app/meeting_candidates.hpp"

namespace velmor::app {

InstalledMeetingAppCandidates::InstalledMeetingAppCandidates(
    std::shared_ptr<detect::InstalledAppSource> source)
    : source_(source ? std::move(source)
                     : std::shared_ptr<detect::InstalledAppSource>(detect::desktop_entry_source(
                           system::process_env, system::account_home_dir()))) {}

std::vector<MeetingAppCandidate> InstalledMeetingAppCandidates::list_meeting_app_candidates(
    const std::vector<CustomApp>& custom_apps, const std::vector<std::string>& recent_mic_apps,
    std::string_view app_identifier) {
  return detect::list_meeting_app_candidates(detect::list_installed_apps(*source_), custom_apps,
                                             recent_mic_apps, app_identifier);
}

std::vector<MeetingAppCandidate> list_meeting_candidates_task(
    MeetingAppCandidates& lister, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent_mic_apps, std::string_view app_identifier) {
  return lister.list_meeting_app_candidates(custom_apps, recent_mic_apps, app_identifier);
}

std::optional<MeetingAppCandidate> add_meeting_app_task(
    MeetingAppCandidates& lister, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent_mic_apps, std::string_view app_identifier,
    std::string_view requested_id) {
  for (auto& candidate :
       lister.list_meeting_app_candidates(custom_apps, recent_mic_apps, app_identifier)) {
    if (detect::same_app_id(candidate.id, requested_id)) {
      return std::move(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace velmor::app
