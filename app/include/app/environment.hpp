// Reading the process environment through a function, so that code which
// depends on variables can be run against a fixed table in tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::app {

// The raw value of a variable (possibly empty); nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real environment of this process.
EnvLookup process_environment();
// A fixed table (variables absent from it are unset).
EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> vars);

// The variable as a folder: only a non-empty absolute path counts; an empty or
// relative value is treated as unset, so nothing lands in the working directory.
std::optional<std::filesystem::path> env_absolute_path(const EnvLookup& env, std::string_view name);

// The user's home folder: $HOME when absolute, else the password database.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

// $<name> when absolute, else the home folder joined with `fallback_in_home`
// (the XDG base-directory rule).
std::optional<std::filesystem::path> xdg_dir(const EnvLookup& env, std::string_view name,
                                             std::string_view fallback_in_home);

}  // namespace velmor::app
