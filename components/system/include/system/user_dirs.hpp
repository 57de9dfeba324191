// The user's folders, found the XDG way: $XDG_*_HOME when it is an absolute
// path, else a folder below the home folder; the home folder is $HOME when
// absolute, else the account's home from the password database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/environment.hpp"
#include "util/result.hpp"

namespace velmor::system {

enum class UserDir {
  Config,  // $XDG_CONFIG_HOME, else ~/.config (the application-data folder)
  Data,    // $XDG_DATA_HOME, else ~/.local/share
  Cache,   // $XDG_CACHE_HOME, else ~/.cache
  State,   // $XDG_STATE_HOME, else ~/.local/state
};

// The home folder of the user's account (the password database).
std::optional<std::string> account_home_dir();

// The home folder: HOME when absolute, else `account_home` when absolute.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env,
                                              const std::optional<std::string>& account_home);
// The same with the account's home read from the password database, only
// when HOME does not serve.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

// The base folder of `kind` (an XDG variable that is empty or not absolute
// counts as unset); nothing when neither it nor a home folder is known.
std::optional<std::filesystem::path> user_dir(UserDir kind, const EnvLookup& env,
                                              const std::optional<std::string>& account_home);
std::optional<std::filesystem::path> user_dir(UserDir kind, const EnvLookup& env);

// The base folder of `kind` joined with `name`; "unknown path" when there is
// no base folder.
Result<std::filesystem::path> resolve_user_dir(UserDir kind, std::string_view name,
                                               const EnvLookup& env,
                                               const std::optional<std::string>& account_home);

// The machine's data folders: $XDG_DATA_DIRS split at ':' (default
// /usr/local/share:/usr/share when unset or empty), in order, each joined
// with `name`; parts that are not absolute paths are left out.
std::vector<std::filesystem::path> data_dirs(const EnvLookup& env, std::string_view name);

}  // namespace velmor::system
