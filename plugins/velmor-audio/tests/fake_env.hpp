// An environment made of the given variables only.
#pragma once

#include <map>
#include <string>

#include "velmor-audio/environment.hpp"

namespace velmor::audio_plugin::testing {

inline EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace velmor::audio_plugin::testing
