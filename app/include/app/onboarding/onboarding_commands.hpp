// The onboarding page commands: the state the welcome page shows, asking for
// a permission, the settings page of a permission, switching meeting
// detection or launch at login, and marking onboarding done.
#pragma once

#include <functional>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "app/permission.hpp"

namespace velmor::app::commands {

// What the commands run; the program uses the real probe and requests.
struct OnboardingParts {
  std::function<PermissionStatus()> probe_permissions;
  std::function<Status(const std::string& kind)> request_permission;
};

OnboardingParts system_onboarding_parts();

// Registers onboarding_status, onboarding_request, onboarding_open_settings,
// onboarding_set and onboarding_done.
void register_onboarding_commands(CommandRegistry& registry, OnboardingParts parts);

}  // namespace velmor::app::commands
