/*
 * Works out where per-user and shared data folders lie, from the XDG variables, HOME and the
 * account's home, in that order for the user's own folders. Values that are not absolute paths
 * count as unset and the next source is tried. The overloads that take account_home use only what
 * they are given, while the others look the account up themselves, and only when needed. Paths are
 * merely computed: no folder is created or checked for existence.
 */
#include "system/user_dirs.hpp"

namespace velmor::system {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";

struct XdgRule {
  std::string_view variable;
  std::string_view fallback_in_home;
};

XdgRule rule_of(UserDir kind) {
  switch (kind) {
    case UserDir::Data:
      return {"XDG_DATA_HOME", ".local/share"};
    case UserDir::Cache:
      return {"XDG_CACHE_HOME", ".cache"};
    case UserDir::State:
      return {"XDG_STATE_HOME", ".local/state"};
    case UserDir::Config:
      // Config leaves the switch for the return below, which also ends the function for a value
      // outside the enumerators.
      break;
  }
  return {"XDG_CONFIG_HOME", ".config"};
}

std::optional<fs::path> absolute(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  fs::path p(*text);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<fs::path> home_dir(const EnvLookup& env,
                                 const std::optional<std::string>& account_home) {
  if (auto home = env_absolute_path(env, "HOME")) return home;
  return absolute(account_home);
}

std::optional<fs::path> home_dir(const EnvLookup& env) {
  if (auto home = env_absolute_path(env, "HOME")) return home;
  return absolute(account_home_dir());
}

namespace {

// The account is looked up only when HOME does not serve.
std::optional<std::string> account_home_unless_home(const EnvLookup& env) {
  // Nothing is lost by passing no account here: home_dir tries HOME first and would not use it.
  return env_absolute_path(env, "HOME") ? std::nullopt : account_home_dir();
}

}  // namespace

std::optional<fs::path> user_dir(UserDir kind, const EnvLookup& env,
                                 const std::optional<std::string>& account_home) {
  const XdgRule rule = rule_of(kind);
  if (auto dir = env_absolute_path(env, rule.variable)) return dir;
  auto home = home_dir(env, account_home);
  if (!home) return std::nullopt;
  return *home / rule.fallback_in_home;
}

std::optional<fs::path> user_dir(UserDir kind, const EnvLookup& env) {
  // Tested here as well as in the overload called below, so that a variable that serves spares the
  // account lookup.
  if (auto dir = env_absolute_path(env, rule_of(kind).variable)) return dir;
  return user_dir(kind, env, account_home_unless_home(env));
}

Result<fs::path> resolve_user_dir(UserDir kind, std::string_view name, const EnvLookup& env,
                                  const std::optional<std::string>& account_home) {
  auto base = user_dir(kind, env, account_home);
  if (!base) return fail("unknown path");
  // The name must be relative: joining an absolute path with "/" would discard the base.
  return *base / std::string(name);
}

std::vector<fs::path> data_dirs(const EnvLookup& env, std::string_view name) {
  // An empty variable means the defaults, but one that holds only relative folders gives an empty
  // list.
  const std::string dirs = non_empty(env, "XDG_DATA_DIRS").value_or(std::string(kDefaultDataDirs));
  std::vector<fs::path> out;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path dir = dirs.substr(start, end - start);
    if (dir.is_absolute()) out.push_back(dir / std::string(name));
    // After the last piece, end is dirs.size(), so start passes it and the loop ends. Empty
    // pieces, as in "::/x", are not absolute and were dropped above.
    start = end + 1;
  }
  return out;
}

}  // namespace velmor::system
