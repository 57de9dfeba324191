// The settings page commands: the settings view, changing one setting, the
// page's language and path, and its degraded flag.
#pragma once

#include <memory>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "app/desktop_settings/meeting_app_source.hpp"
#include "app/settings.hpp"

namespace velmor::app::commands {

// Registers desktop_settings_get, desktop_settings_set, app_set_context and
// app_set_degraded. Launch at login goes through the application's
// autostart plug-in.
void register_settings_commands(CommandRegistry& registry,
                                std::shared_ptr<MeetingAppSource> meeting_apps);

// The checks of desktop_settings_set for one stored key: changes `settings`
// and answers nothing, or answers the refusal and changes nothing.
std::optional<std::string> apply_setting(Settings& settings, const std::string& key,
                                         const Json& value);

}  // namespace velmor::app::commands
