/*
 * Checks that add_meeting_app_task picks the requested app from what the lister returns,
 * disregarding letter case and accepting an id without its .exe ending, but not ignoring a
 * trailing blank.
 */
#include "app/meeting_candidates.hpp"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

// Returns its list whatever the arguments, so the matching seen in the test is done by the
// function under test and not by the lister.
class FixedCandidates final : public MeetingAppCandidates {
 public:
  std::vector<MeetingAppCandidate> list;

  std::vector<MeetingAppCandidate> list_meeting_app_candidates(const std::vector<CustomApp>&,
                                                               const std::vector<std::string>&,
                                                               std::string_view) override {
    return list;
  }
};

TEST(MeetingCandidates, AddFindsTheCandidateByTheOneIdRule) {
  FixedCandidates lister;
  lister.list = {{"obs64.exe", "OBS", true}, {"windows:hkcu:NotesApp", "Notes", false}};
  const std::vector<std::pair<std::string, std::optional<MeetingAppCandidate>>> cases = {
      {"WINDOWS:HKCU:NOTESAPP", lister.list[1]},
      {"windows:hkcu:notesapp", lister.list[1]},
      {"obs64.exe", lister.list[0]},
      {"obs64", lister.list[0]},  // the id as the scan reports it
      {"obs64.exe ", std::nullopt},
      {"", std::nullopt},
  };
  // A match yields the candidate as listed, not the requested spelling; an empty id matches
  // nothing.
  for (const auto& [requested, expected] : cases) {
    EXPECT_EQ(add_meeting_app_task(lister, {}, {}, "app.velmor.desktop", requested), expected)
        << requested;
  }
}

}  // namespace
}  // namespace velmor::app
