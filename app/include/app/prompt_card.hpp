// The one prompt card that waits for the user's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/agenda_state.hpp"

namespace velmor::app {

// What a prompt card asks and about what; its number comes back with the
// user's answer.
struct PromptCard {
  // The meeting application's id; empty on cards that are about no application.
  std::string app_id;
  // The application or platform name shown on the card; on "update_info" the
  // state word ("latest" or "failed").
  std::string app_name;
  // The UI language when the card was built.
  std::string lang;
  // The meeting or event title; the version on update cards.
  std::optional<std::string> subject;
  // The agenda event of a "soon" card.
  std::optional<std::string> event_id;
  // A meeting link the platform's bot can be sent to ("start" cards).
  std::optional<std::string> meeting_url;
  // The event's preparation line ("soon" cards).
  std::optional<PrepLine> prep;
  // "soon", "start", "end", "update" or "update_info".
  std::string kind;
  uint64_t number = 0;
  // Minutes until the event ("soon") or seconds of the countdown ("end").
  uint32_t n = 0;
  // "start" cards: the accessibility permission is missing, so the meeting
  // cannot be identified.
  bool access_missing = false;

  bool operator==(const PromptCard&) const = default;
};

}  // namespace velmor::app
