// Per-user folders, named by the application identifier, found the XDG way.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmor::framework {

enum class UserDir {
  Config,  // $XDG_CONFIG_HOME, else ~/.config (the application-data folder)
  Data,    // $XDG_DATA_HOME, else ~/.local/share
  Cache,   // $XDG_CACHE_HOME, else ~/.cache
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The folder of `kind` joined with `identifier`. An XDG variable that is
// empty or not absolute counts as unset; the home folder is HOME when it is
// absolute, else `account_home`; without either the folder is unknown.
Result<std::filesystem::path> resolve_user_dir(UserDir kind, std::string_view identifier,
                                               const EnvLookup& env,
                                               const std::optional<std::string>& account_home = {});
// The process environment.
std::optional<std::string> process_env(std::string_view name);
// The home folder of the user's account (the password database).
std::optional<std::string> account_home_dir();

}  // namespace velmor::framework
