/*
 * Builds the registry of commands: it binds the shared state types to names, then lets each
 * feature add its own commands, some with parts made for the running system. The agent skill
 * commands are defined here and do their work through call.blocking. Their structured arguments
 * pass through decode functions into a std::any, which the handlers read back by type with
 * call.record.
 */
#include "app/commands/registry.hpp"

#include "app/agenda_state.hpp"
#include "app/agent_skills/commands.hpp"
#include "app/commands/meeting_app_commands.hpp"
#include "app/commands/notes_agenda_commands.hpp"
#include "app/commands/recording_commands.hpp"
#include "app/commands/utility_commands.hpp"
#include "app/desktop_settings/settings_commands.hpp"
#include "app/floater/recorder_commands.hpp"
#include "app/health.hpp"
#include "app/notes_ready.hpp"
#include "app/onboarding/onboarding_commands.hpp"
#include "app/recovery/health_commands.hpp"
#include "app/stage/stage_commands.hpp"
#include "app/state.hpp"

namespace velmor::app::commands {

namespace {

Result<std::any> decode_agent(const Json& value) {
  // A value that cannot be read becomes an error with the parser's text. Otherwise the std::any
  // must hold exactly the type that the handlers pass to call.record.
  auto agent = agent_skills::deserialize_agent_kind(value);
  if (!agent) return fail(agent.error().text);
  return std::any(*agent);
}

Result<std::any> decode_skill_files(const Json& value) {
  auto files = agent_skills::deserialize_skill_files(value);
  if (!files) return fail(files.error().text);
  return std::any(std::move(*files));
}

void register_agent_skill_commands(CommandRegistry& registry) {
  using agent_skills::AgentEnvironment;
  using agent_skills::AgentKind;
  // Agent configurations grow to megabytes: they are read, parsed and
  // written on the blocking pool. An install and a removal change the same
  // files, so they run one after the other in the order the page called;
  // a list only reads and may run beside them.
  registry.add("agent_skills_list", [](CommandCall& call) -> Reply {
    // The task already produces the finished Outcome, so the second callback only passes it on.
    return call.blocking<Outcome>(
        [] { return agent_skills::agent_skills_list(AgentEnvironment::from_process()); },
        [](Outcome answer) { return answer; });
  });
  // Both registrations below must receive this same object. With one each, installs would wait
  // only for installs, and a removal could run beside them.
  auto changes = CallOrder::create();
  registry.add(
      "agent_skills_install",
      [](CommandCall& call) -> Reply {
        // The task takes a copy of call because it reads the arguments itself, after this handler
        // may have returned.
        return call.blocking<Outcome>(
            [call] {
              return agent_skills::agent_skills_install(
                  AgentEnvironment::from_process(), call.record<AgentKind>("agent"),
                  call.string("mcpUrl"), call.string("apiKey"),
                  call.record<std::vector<agent_skills::SkillFile>>("files"));
            },
            [](Outcome answer) { return answer; });
      },
      {{"agent", decode_agent}, {"files", decode_skill_files}}, changes);
  registry.add(
      "agent_skills_remove",
      [](CommandCall& call) -> Reply {
        // As with the install, the copied call carries the agent argument into the task.
        return call.blocking<Outcome>(
            [call] {
              return agent_skills::agent_skills_remove(AgentEnvironment::from_process(),
                                                       call.record<AgentKind>("agent"));
            },
            [](Outcome answer) { return answer; });
      },
      {{"agent", decode_agent}}, changes);
}

}  // namespace

std::shared_ptr<const CommandRegistry> build_command_registry() {
  // Filled through a non-const pointer but returned as pointer to const, so the register
  // functions, which take a non-const reference, cannot be used on the result.
  auto registry = std::make_shared<CommandRegistry>();
  registry->bind_state<AppState>("state");
  registry->bind_state<NotesReady>("notes");
  registry->bind_state<Health>("health");
  registry->bind_state<AgendaState>("agenda");
  register_recording_commands(*registry, system_recording_command_parts());
  register_settings_commands(*registry, system_meeting_app_source());
  register_health_commands(*registry);
  register_notes_agenda_commands(*registry);
  register_onboarding_commands(*registry, system_onboarding_parts());
  register_utility_commands(*registry);
  register_agent_skill_commands(*registry);
  floater::register_recorder_commands(*registry);
  register_stage_commands(*registry);
  register_meeting_app_commands(*registry, system_meeting_app_command_parts());
  return registry;
}

}  // namespace velmor::app::commands
