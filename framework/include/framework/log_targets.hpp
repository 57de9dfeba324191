// Log targets of the framework's own events.
#pragma once

#include <string_view>

namespace velmor::framework {

// The window and event-loop layer.
inline constexpr std::string_view kLogEventLoop = "velmor_framework::event_loop";
inline constexpr std::string_view kLogWebview = "velmor_framework::webview";
inline constexpr std::string_view kLogFramework = "velmor_framework";

}  // namespace velmor::framework
