/*
 * Records acknowledged health pings, keeping the highest id even when concurrent answers arrive.
 */
#include "app/recovery/health_commands.hpp"

namespace velmor::app {

void acknowledge_health_ping(Health& health, uint64_t id) {
  uint64_t seen = health.answered_id.load();
  // A failed exchange reloads seen, so a higher id stored meanwhile ends the loop.
  while (seen < id && !health.answered_id.compare_exchange_weak(seen, id)) {
  }
}

}  // namespace velmor::app

namespace velmor::app::commands {

void register_health_commands(CommandRegistry& registry) {
  registry.add("app_health_ack", [](CommandCall& call) -> Reply {
    acknowledge_health_ping(call.app().state<Health>(), call.u64("id"));
    return Outcome(Json(nullptr));
  });
}

}  // namespace velmor::app::commands
