// What the program says about itself: names, version and identifier.
#pragma once

#include <string_view>

namespace velmor::app {

inline constexpr std::string_view kProductName = "Velmor";
inline constexpr std::string_view kVersion = "0.7.5";
// The tag that opens every panic record.
inline constexpr std::string_view kProductTag = "velmor-desktop v0.7.5";
// The reverse-domain identifier; the settings folder is named after it.
inline constexpr std::string_view kAppIdentifier = "app.velmor.desktop";
// What the started event reports as the platform the program runs on.
inline constexpr std::string_view kOsName = "linux";
inline constexpr std::string_view kArchName = "x86_64";

}  // namespace velmor::app
