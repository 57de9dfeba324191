// Log targets of the framework's own events.
#pragma once

#include <string_view>

namespace velmor::framework {

inline constexpr std::string_view kLogWindow = "velmor_framework::window";
inline constexpr std::string_view kLogWebview = "velmor_framework::webview";
inline constexpr std::string_view kLogFramework = "velmor_framework";

}  // namespace velmor::framework
