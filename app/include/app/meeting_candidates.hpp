// The blocking work behind the page's meeting-app candidate commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"

namespace velmor::app {

// An installed application the user may add as a meeting application.
struct MeetingAppCandidate {
  std::string id;
  std::string name;
  bool recent = false;  // listed in recent_mic_apps
  bool operator==(const MeetingAppCandidate&) const = default;
};

// Lists the candidates afresh on every call, in the order the page shows them.
class MeetingAppCandidates {
 public:
  virtual ~MeetingAppCandidates() = default;
  virtual std::vector<MeetingAppCandidate> list_meeting_app_candidates(
      const std::vector<CustomApp>& custom_apps, const std::vector<std::string>& recent_mic_apps,
      std::string_view app_identifier) = 0;
};

// The candidates, in the lister's order.
std::vector<MeetingAppCandidate> list_meeting_candidates_task(
    MeetingAppCandidates& lister, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent_mic_apps, std::string_view app_identifier);

// The first candidate whose id equals `requested_id` ignoring ASCII case, with
// the candidate's own spelling of the id; nullopt when none matches.
std::optional<MeetingAppCandidate> add_meeting_app_task(
    MeetingAppCandidates& lister, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent_mic_apps, std::string_view app_identifier,
    std::string_view requested_id);

}  // namespace velmor::app
