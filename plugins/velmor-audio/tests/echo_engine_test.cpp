/*
 * Follows the way from an engine name to a prepared echo canceller: a name is parsed, the
 * environment is weighed against the setting, and the chosen engine becomes an external processor,
 * the built-in canceller or neither. The variables and the library loader are passed in, so the
 * tests need no installed library and do not touch the process's environment. With echo control
 * on, an engine that cannot be had is replaced by the built-in canceller and a warning.
 */
#include "velmor-audio/echo_engine.hpp"

#include <gtest/gtest.h>

#include <map>

#include "system/environment.hpp"

#include "util/log.hpp"

namespace velmor::audio_plugin {
namespace {

TEST(EchoEngineName, ParsesTrimmedAsciiCaseInsensitiveNames) {
  struct Case {
    const char* name;
    std::optional<EchoEngine> engine;
  };
  // A name of white space alone means DTLN, whereas an unknown name gives no value and leaves the
  // fallback to the caller. Trimming covers Unicode spaces too, but only at the ends, so "d tln"
  // does not match; case is ignored for ASCII letters only.
  const Case cases[] = {
      {"", EchoEngine::Dtln},
      {"dtln", EchoEngine::Dtln},
      {"DTLN", EchoEngine::Dtln},
      {"  \t\n", EchoEngine::Dtln},
      {"aec3", EchoEngine::Aec3},
      {"  ORVT14  ", EchoEngine::Orvanti14},
      {"Orvanti14", EchoEngine::Orvanti14},
      {"\xc2\xa0orvt14\xe2\x80\x83", EchoEngine::Orvanti14},  // NBSP, EM SPACE
      {"orvanti", std::nullopt},
      {"dtln2", std::nullopt},
      {"d tln", std::nullopt},
      {"\xef\xbc\xa4\xef\xbc\xb4\xef\xbc\xac\xef\xbc\xae", std::nullopt},  // full-width DTLN
  };
  for (const auto& c : cases) EXPECT_EQ(parse_echo_engine(c.name), c.engine) << c.name;
}

using system::fixed_environment;

TEST(EchoEngineChoice, TheEnvironmentWinsWhenSetEvenEmpty) {
  struct Case {
    std::optional<std::string> env;
    const char* setting;
    EchoEngine engine;
  };
  // A variable with an unknown name still beats the setting: "bogus" over "orvanti14" gives DTLN,
  // not Orvanti14. The setting decides when the variable is unset or not text, and an unknown
  // setting also ends at DTLN.
  const Case cases[] = {
      {std::nullopt, "orvanti14", EchoEngine::Orvanti14},
      {std::nullopt, "aec3", EchoEngine::Aec3},
      {std::nullopt, "bogus", EchoEngine::Dtln},
      {"", "orvanti14", EchoEngine::Dtln},
      {"orvt14", "dtln", EchoEngine::Orvanti14},
      {"aec3", "orvanti14", EchoEngine::Aec3},
      {"bogus", "orvanti14", EchoEngine::Dtln},
      {"\xff\xfe", "orvanti14", EchoEngine::Orvanti14},  // not text: the setting holds
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> vars;
    if (c.env) vars["VELMOR_AEC_ENGINE"] = *c.env;
    EXPECT_EQ(choose_echo_engine(fixed_environment(vars), c.setting), c.engine)
        << (c.env ? *c.env : "unset") << " / " << c.setting;
  }
}

TEST(EchoEngineChoice, LibraryPathsCountAsAbsentWhenEmpty) {
  auto none = orvanti_paths(fixed_environment({{"VELMOR_ORVANTI_LIB", ""}}));
  EXPECT_FALSE(none.lib);
  EXPECT_FALSE(none.model);
  auto both = orvanti_paths(fixed_environment(
      {{"VELMOR_ORVANTI_LIB", "/opt/o.so"}, {"VELMOR_ORVANTI_MODEL", "/opt/m.bin"}}));
  EXPECT_EQ(both.lib, std::filesystem::path("/opt/o.so"));
  EXPECT_EQ(both.model, std::filesystem::path("/opt/m.bin"));
}

// Hands the microphone samples back as a copy and ignores the second input; the matrix test only
// checks that a processor is present.
class NullProcessor : public EchoProcessor {
 public:
  std::vector<float> process(std::span<const float> mic, std::span<const float>) override {
    return {mic.begin(), mic.end()};
  }
  void reset() override {}
};

TEST(EchoEngineSetup, EngineMatrixAcrossEchoControlAndLoadOutcome) {
  struct Case {
    EchoEngine engine;
    bool echo_control;
    bool load_succeeds;
    // expectations
    bool loader_called;
    bool external;
    bool builtin;
    const char* event;  // nullptr: nothing logged
  };
  const char* ok = "echo canceller";
  const char* unavailable = "echo canceller unavailable; using DTLN";
  // With echo control off nothing is loaded, switched on or logged. With it on, exactly one of
  // external and builtin is true. Aec3 goes to the built-in canceller without calling the loader,
  // and Orvanti14 does so only after a failed load.
  const Case cases[] = {
      {EchoEngine::Dtln, true, true, false, false, true, ok},
      {EchoEngine::Dtln, false, true, false, false, false, nullptr},
      {EchoEngine::Aec3, true, true, false, false, true, unavailable},
      {EchoEngine::Aec3, false, true, false, false, false, nullptr},
      {EchoEngine::Orvanti14, true, true, true, true, false, ok},
      {EchoEngine::Orvanti14, true, false, true, false, true, unavailable},
      {EchoEngine::Orvanti14, false, true, false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(echo_engine_name(c.engine)) + (c.echo_control ? " on" : " off") +
                 (c.load_succeeds ? " loads" : " fails"));
    log::Capture logs;
    bool called = false;
    auto loader = [&](const OrvantiPaths&) -> Result<std::unique_ptr<EchoProcessor>> {
      called = true;
      // This text has to reach the error field of the warning unchanged.
      if (!c.load_succeeds) return fail("Orvanti: no library path (VELMOR_ORVANTI_LIB)");
      return std::unique_ptr<EchoProcessor>(std::make_unique<NullProcessor>());
    };
    const auto setup = prepare_echo_engine(c.engine, c.echo_control, {}, loader);
    EXPECT_EQ(called, c.loader_called);
    EXPECT_EQ(setup.engine != nullptr, c.external);
    EXPECT_EQ(setup.builtin_canceller, c.builtin);
    if (!c.event) {
      EXPECT_TRUE(logs.events().empty());
      continue;
    }
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.message, c.event);
    EXPECT_EQ(e.target, "velmor_audio");
    // The field names the engine that was asked for, even when DTLN takes its place.
    EXPECT_EQ(e.field("engine"), echo_engine_name(c.engine));
    // Compares pointers, not text. It works because the table stores this same pointer, so a new
    // case has to use the variable and not repeat the literal.
    if (c.event == unavailable) {
      EXPECT_EQ(e.level, log::Level::Warn);
      const auto expected_error =
          c.engine == EchoEngine::Aec3
              ? aec3_not_built_error().text
              : std::string("Orvanti: no library path (VELMOR_ORVANTI_LIB)");
      EXPECT_EQ(e.field("error"), expected_error);
    } else {
      EXPECT_EQ(e.level, log::Level::Info);
    }
  }
}

TEST(EchoEngineSetup, Aec3ErrorNamesTheBuildFeature) {
  EXPECT_NE(aec3_not_built_error().text.find("aec3"), std::string::npos);
}

}  // namespace
}  // namespace velmor::audio_plugin
