// The page commands that keep the program informed of the page's notes and
// of the user's agenda: app_note_taken, app_pending_notes, app_note_ready and
// app_set_agenda.
#pragma once

#include <string>
#include <string_view>

#include "app/commands/dispatcher.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"

namespace velmor::app {

// How long a taken note waits for its summary before it is forgotten.
inline constexpr std::chrono::seconds kPendingNoteLifetime{10'800};
inline constexpr size_t kReadyNoteTitleCodePoints = 120;

// Whether a note id is 1 to 64 ASCII letters, digits and underscores.
bool is_note_id(std::string_view id);

}  // namespace velmor::app

namespace velmor::app::commands {

void register_notes_agenda_commands(CommandRegistry& registry, Clock& clock = system_clock(),
                                    system::EnvLookup env = system::process_env);

}  // namespace velmor::app::commands
