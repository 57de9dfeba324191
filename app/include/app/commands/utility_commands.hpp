// The utility and developer page commands: the program's version, the
// recordings folder, the focus-mode hooks and the developer commands (which
// the authority grants to no page).
#pragma once

#include "app/commands/dispatcher.hpp"

namespace velmor::app::commands {

// Registers app_info, app_copy_text (through the application's clipboard
// plug-in), app_open_backups, app_open_focus_settings, app_focus_on and the
// six developer commands.
void register_utility_commands(CommandRegistry& registry);

// The answer of app_info.
Json app_info_answer();

}  // namespace velmor::app::commands
