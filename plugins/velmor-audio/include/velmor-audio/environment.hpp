// Reading the process environment through a seam tests can replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmor::audio_plugin {

// The value of a variable, absent when unset (an empty value is present).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The real process environment.
EnvLookup process_env();

// The value when set and not empty.
std::optional<std::string> non_empty(const EnvLookup& env, const char* name);

}  // namespace velmor::audio_plugin
