// Every menu choice ends in one dispatcher: the tray's menu passes its ids as
// they are, the application's window menus pass ids that begin with "app:".
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"

namespace velmor::app {

// Runs the action of one menu id; an unknown id does nothing.
void handle_menu_action(const framework::AppHandle& app, std::string_view id,
                        Clock& clock = system_clock(),
                        const system::EnvLookup& env = system::process_env);

// The tray menu's handler: every id goes to handle_menu_action.
void on_tray_menu_event(const framework::AppHandle& app, const std::string& id);
// The application-wide menu handler: only "app:" ids, without the prefix.
void on_app_menu_event(const framework::AppHandle& app, const std::string& id,
                       Clock& clock = system_clock());

}  // namespace velmor::app
