// Reading the process environment through a function, so that code which
// depends on variables can be run against a fixed table in tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::system {

// The raw value of a variable (possibly empty); nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real environment of this process.
std::optional<std::string> process_env(std::string_view name);
// A fixed table (variables absent from it are unset).
EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> vars);

// The value when the variable is set and not empty.
std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name);

// The variable as a folder: only a non-empty absolute path counts; an empty or
// relative value is treated as unset, so nothing lands in the working directory.
std::optional<std::filesystem::path> env_absolute_path(const EnvLookup& env, std::string_view name);

}  // namespace velmor::system
