/*
 * Turns environment variables into absolute folders; the lookup is passed in as a function, so a
 * fixed map can take the place of the process environment, and xdg_dir falls back on home_dir,
 * which falls back on the account's home.
 */
#include "app/environment.hpp"

#include "framework/paths.hpp"

namespace velmor::app {

EnvLookup process_environment() {
  return framework::process_env;
}

EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::filesystem::path> env_absolute_path(const EnvLookup& env,
                                                       std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path p(*value);
  // A relative value counts as unset: HOME=work falls through to the account's home.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> home_dir(const EnvLookup& env) {
  if (auto home = env_absolute_path(env, "HOME")) return home;
  auto account_home = framework::account_home_dir();
  if (!account_home) return std::nullopt;
  std::filesystem::path p(*account_home);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> xdg_dir(const EnvLookup& env, std::string_view name,
                                             std::string_view fallback_in_home) {
  if (auto dir = env_absolute_path(env, name)) return dir;
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  // The fallback should be relative, since joining an absolute path would replace the home folder.
  return *home / fallback_in_home;
}

}  // namespace velmor::app
