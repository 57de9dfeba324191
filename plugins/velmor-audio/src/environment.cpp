/*
 * Reads environment variables through a replaceable lookup function, returning owned copies; the
 * second helper treats a variable set to nothing as unset.
 */
#include "velmor-audio/environment.hpp"

#include <cstdlib>

namespace velmor::audio_plugin {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace velmor::audio_plugin
