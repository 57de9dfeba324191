// The page commands of the floating recorder window: open it on a recording
// page of the platform, close it, go back to the main window, pin it.
#pragma once

#include <optional>
#include <string_view>

#include "app/commands/dispatcher.hpp"
#include "app/stage/displays.hpp"
#include "framework/window.hpp"
#include "system/environment.hpp"

namespace velmor::app::floater {

inline constexpr std::string_view kRecorderTitle = "Velmor";
inline constexpr std::string_view kNotARecordingPage = "not a recording page";
inline constexpr double kRecorderWidth = 360;
inline constexpr double kRecorderHeight = 480;
inline constexpr double kRecorderMinWidth = 300;
inline constexpr double kRecorderMinHeight = 220;
inline constexpr double kRecorderMargin = 16;

// Whether `url` (absolute) is a recording page: the platform's origin and a
// path beginning "/recordings/". The error text otherwise ("bad url", "not a
// recording page").
Status check_recording_page(std::string_view url,
                            const system::EnvLookup& env = system::process_env);

// The recorder's place on `display` (the primary one, or what stands in
// for it): its bottom-right corner 16 logical pixels from both edges of the
// display; none without a display.
std::optional<framework::LogicalPosition> recorder_position(const std::optional<Monitor>& display);

// Registers app_recorder_open, app_recorder_close, app_recorder_pop_in and
// app_recorder_pin.
void register_recorder_commands(commands::CommandRegistry& registry);

}  // namespace velmor::app::floater
