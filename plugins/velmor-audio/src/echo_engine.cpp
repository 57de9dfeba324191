/*
 * Turns the configured name of an echo canceller into an engine that is ready to use, falling back
 * to the built-in DTLN when the choice is unknown or cannot be loaded. The environment is asked
 * before the setting, the resulting name is parsed, and the preparation step reports whether the
 * capture must cancel echo itself.
 */
#include "velmor-audio/echo_engine.hpp"

#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

std::string_view echo_engine_name(EchoEngine engine) {
  switch (engine) {
    case EchoEngine::Dtln:
      return "dtln";
    case EchoEngine::Aec3:
      return "aec3";
    case EchoEngine::Orvanti14:
      return "orvanti14";
  }
  return "dtln";
}

// Case and surrounding white space do not matter, and an empty name means DTLN. An unknown name
// gives no value, which leaves the fallback to the caller.
std::optional<EchoEngine> parse_echo_engine(std::string_view name) {
  const std::string key = ascii_lower(trim_unicode_whitespace(name));
  if (key.empty() || key == "dtln") return EchoEngine::Dtln;
  if (key == "aec3") return EchoEngine::Aec3;
  if (key == "orvanti14" || key == "orvt14") return EchoEngine::Orvanti14;
  return std::nullopt;
}

EchoEngine choose_echo_engine(const system::EnvLookup& env, std::string_view aec_engine_setting) {
  auto from_env = env("VELMOR_AEC_ENGINE");
  // A variable that is set wins even when it is empty or unknown: "foo" there gives DTLN, and a
  // setting of "aec3" is not consulted. Only an unset or invalid UTF-8 value lets the setting
  // through.
  const std::string_view name =
      from_env && is_valid_utf8(*from_env) ? std::string_view(*from_env) : aec_engine_setting;
  return parse_echo_engine(name).value_or(EchoEngine::Dtln);
}

Error aec3_not_built_error() {
  return Error("AEC3 is not in this build (it needs the build feature aec3)");
}

OrvantiPaths orvanti_paths(const system::EnvLookup& env) {
  OrvantiPaths paths;
  if (auto lib = system::non_empty(env, "VELMOR_ORVANTI_LIB")) paths.lib = *lib;
  if (auto model = system::non_empty(env, "VELMOR_ORVANTI_MODEL")) paths.model = *model;
  return paths;
}

EchoSetup prepare_echo_engine(EchoEngine engine, bool echo_control, const OrvantiPaths& paths,
                              const OrvantiLoader& load) {
  EchoSetup setup;
  if (!echo_control) return setup;

  std::optional<Error> failure;
  switch (engine) {
    case EchoEngine::Dtln:
      break;
    case EchoEngine::Aec3:
      failure = aec3_not_built_error();
      break;
    case EchoEngine::Orvanti14: {
      auto loaded = load(paths);
      if (loaded) {
        setup.engine = std::move(*loaded);
      } else {
        failure = loaded.error();
      }
      break;
    }
  }
  if (failure) {
    log::warn(kLogTarget, "echo canceller unavailable; using DTLN",
              {log::f("engine", echo_engine_name(engine)), log::f("error", failure->text)});
  } else {
    log::info(kLogTarget, "echo canceller", {log::f("engine", echo_engine_name(engine))});
  }
  // No engine means the capture cancels echo itself, which covers both a chosen DTLN and a failed
  // load.
  setup.builtin_canceller = setup.engine == nullptr;
  return setup;
}

}  // namespace velmor::audio_plugin
