/*
 * Looks variables up through a replaceable function and adds two stricter readings, in which an
 * empty or relative value counts as unset.
 */
#include "system/environment.hpp"

#include <cstdlib>

namespace velmor::system {

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view need not be.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> vars) {
  // The lambda owns the table, so the lookup can outlive the caller's map.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> env_absolute_path(const EnvLookup& env,
                                                       std::string_view name) {
  auto value = non_empty(env, name);
  if (!value) return std::nullopt;
  std::filesystem::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace velmor::system
