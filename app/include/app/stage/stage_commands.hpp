// The page commands of the stage windows and the frame feed: list the
// displays, open, close and set aside a stage window, list the windows that
// may be shared, and start or stop the feed of one of them.
#pragma once

#include <string_view>
#include <utility>

#include "app/commands/dispatcher.hpp"
#include "app/stage/displays.hpp"
#include "framework/window.hpp"
#include "system/environment.hpp"

namespace velmor::app {

inline constexpr std::string_view kStageWindowTitle = "Velmor LED";
inline constexpr std::string_view kNotAStagePage = "not an LED page";
inline constexpr std::string_view kNoSuchStageWindow = "no such LED window";
inline constexpr std::string_view kBadUrl = "bad url";

// The strip a stage window becomes when set aside: 460 x 110 logical pixels,
// 20 from the right and 30 from the bottom edge of its display.
std::pair<framework::LogicalPosition, framework::LogicalSize> aside_strip(const Monitor& monitor);

// Whether `url` (absolute) is a stage page of the platform: the platform's
// origin and a path beginning "/events/" and ending "/stage". The error text
// for the page otherwise ("bad url", "not an LED page").
Status check_stage_page(std::string_view url, const system::EnvLookup& env = system::process_env);

// Registers app_stage_screens, app_stage_open, app_stage_close,
// app_stage_aside, app_stage_windows, app_stage_feed_start and
// app_stage_feed_stop.
void register_stage_commands(commands::CommandRegistry& registry);

}  // namespace velmor::app
