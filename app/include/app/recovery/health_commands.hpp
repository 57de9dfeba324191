// The page's answer to a health ping.
#pragma once

#include <cstdint>

#include "app/commands/dispatcher.hpp"
#include "app/health.hpp"

namespace velmor::app {

// Raises the answered ping id to `id` when that is higher; it never lowers.
void acknowledge_health_ping(Health& health, uint64_t id);

}  // namespace velmor::app

namespace velmor::app::commands {

// Registers app_health_ack.
void register_health_commands(CommandRegistry& registry);

}  // namespace velmor::app::commands
