// The permission-status switch and the probe that runs this program with it.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app {

// The program answers this argument with the status line and ends.
inline constexpr std::string_view kPermissionStatusSwitch = "--velmor-permission-status";
// Microphone, system audio and accessibility; each is granted on this platform.
inline constexpr std::string_view kPermissionStatusLine = "granted granted granted\n";

// Whether any argument (the program path included) is exactly the switch.
bool has_permission_status_switch(int argc, const char* const* argv);

enum class PermissionState { Granted, Denied, NotAsked, Unknown };

std::string_view permission_word(PermissionState state);
// "granted", "denied", "not_asked"; any other word is Unknown.
PermissionState parse_permission_word(std::string_view word);

// Microphone, system audio, accessibility.
using PermissionStatus = std::array<PermissionState, 3>;

inline constexpr std::chrono::seconds kPermissionProbeTimeout{5};

// Runs this program's own executable with the switch and reads its line. Any
// failure (the child cannot start, fails, answers something else, or has not
// finished within the time limit and is killed) is logged and answers three
// times Granted.
PermissionStatus probe_permission_status();

// The same with another command: argv[0] is the program to run (a path), the
// rest its arguments.
PermissionStatus probe_permission_status_with(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout);

}  // namespace velmor::app
