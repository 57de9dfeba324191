#include "app/meeting_candidates.hpp"

#include <glib.h>

#include <algorithm>
#include "util/ascii.hpp"

namespace velmor::app {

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
    if (equals_ignoring_ascii_case(candidate.id, requested_id)) {
      return std::move(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace velmor::app
