// The program's command registry: every page command whose body is built,
// and the managed states the commands name.
#pragma once

#include <memory>

#include "app/commands/dispatcher.hpp"

namespace velmor::app::commands {

// Binds the state keys ("state", "notes", "health", "agenda") and registers
// the bodies of the commands built so far; the others answer
// "Command <name> not found" until their subsystems register them here.
std::shared_ptr<const CommandRegistry> build_command_registry();

}  // namespace velmor::app::commands
