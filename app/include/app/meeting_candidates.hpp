// The blocking work behind the page's meeting-app candidate commands.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "detect/installed_apps.hpp"
#include "detect/meeting_apps.hpp"

namespace velmor::app {

// An installed application the user may add as a meeting application.
using MeetingAppCandidate = detect::MeetingAppCandidate;

// Lists the candidates afresh on every call, in the order the page shows them.
class MeetingAppCandidates {
 public:
  virtual ~MeetingAppCandidates() = default;
  virtual std::vector<MeetingAppCandidate> list_meeting_app_candidates(
      const std::vector<CustomApp>& custom_apps, const std::vector<std::string>& recent_mic_apps,
      std::string_view app_identifier) = 0;
};

// The candidates among the applications installed on this machine.
class InstalledMeetingAppCandidates final : public MeetingAppCandidates {
 public:
  // The desktop entries of the process's environment by default.
  explicit InstalledMeetingAppCandidates(std::shared_ptr<detect::InstalledAppSource> source = {});
  std::vector<MeetingAppCandidate> list_meeting_app_candidates(
      const std::vector<CustomApp>& custom_apps, const std::vector<std::string>& recent_mic_apps,
      std::string_view app_identifier) override;

 private:
  std::shared_ptr<detect::InstalledAppSource> source_;
};

// The candidates, in the lister's order.
std::vector<MeetingAppCandidate> list_meeting_candidates_task(
    MeetingAppCandidates& lister, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent_mic_apps, std::string_view app_identifier);

// The first candidate whose id names the same application as `requested_id`
// (detect::same_app_id), with the candidate's own spelling of the id;
// nullopt when none matches.
std::optional<MeetingAppCandidate> add_meeting_app_task(
    MeetingAppCandidates& lister, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent_mic_apps, std::string_view app_identifier,
    std::string_view requested_id);

}  // namespace velmor::app
