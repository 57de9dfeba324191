// Notes waiting for their summary, and the one that is ready.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <optional>

#include "util/clock.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

// A note whose summary is ready: its title (at most 120 code points) and its
// platform path (begins with "/", not with "//").
struct ReadyNote {
  std::string title;
  std::string path;
  bool operator==(const ReadyNote&) const = default;
};

// Written by the notes page commands, shown and taken by the tray.
struct NotesReady {
  static constexpr std::string_view kRegistryName = "velmor_desktop::notes_ready::NotesReady";

  // Notes the page has taken, with the instant each was reported.
  Mutex<std::vector<std::pair<std::string, Instant>>> pending_notes;
  // The latest note whose summary is ready.
  Mutex<std::optional<ReadyNote>> ready_note;
};

}  // namespace velmor::app
