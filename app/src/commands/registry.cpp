#include "app/commands/registry.hpp"

#include "app/agenda_state.hpp"
#include "app/commands/utility_commands.hpp"
#include "app/health.hpp"
#include "app/notes_ready.hpp"
#include "app/state.hpp"

namespace velmor::app::commands {

std::shared_ptr<const CommandRegistry> build_command_registry() {
  auto registry = std::make_shared<CommandRegistry>();
  registry->bind_state<AppState>("state");
  registry->bind_state<NotesReady>("notes");
  registry->bind_state<Health>("health");
  registry->bind_state<AgendaState>("agenda");
  register_utility_commands(*registry);
  return registry;
}

}  // namespace velmor::app::commands
