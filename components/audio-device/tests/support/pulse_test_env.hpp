// Helpers for tests that run against the test environment's audio server
// (scripts/test-env): its device names, pactl, and extra devices that a test
// loads and that are unloaded when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmor::audio::testing {

// Runs a shell command; answers its standard output without the final line end.
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

inline std::string test_speaker() {
  return env_or("VELMOR_TEST_SPEAKER", "velmor_speaker");
}
inline std::string test_mic_feed() {
  return env_or("VELMOR_TEST_MIC_FEED", "velmor_mic_feed");
}
inline std::string test_mic() {
  return env_or("VELMOR_TEST_MIC", "velmor_mic");
}
inline std::string test_rig() {
  return env_or("VELMOR_TEST_RIG", "velmor_rig");
}
inline std::string test_rig_mic() {
  return env_or("VELMOR_TEST_RIG_MIC", "velmor_rig_mic");
}

// A test fixture that skips outside the test environment and puts the
// server's defaults and loaded modules back when the test ends.
class PulseTestEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMOR_TEST_ENV")) {
      GTEST_SKIP() << "needs the audio test environment (scripts/test-env run -- ...)";
    }
  }
  void TearDown() override {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
      shell("pactl unload-module " + *it);
    }
    if (std::getenv("VELMOR_TEST_ENV")) {
      shell("pactl set-default-sink " + test_speaker());
      shell("pactl set-default-source " + test_mic());
    }
  }

  // Loads a module for this test; answers its index (empty on failure).
  std::string load_module(const std::string& arguments) {
    std::string index = shell("pactl load-module " + arguments);
    if (!index.empty()) modules_.push_back(index);
    return index;
  }
  // A null sink named `name` (its monitor is "<name>.monitor").
  std::string add_null_sink(const std::string& name) {
    return load_module("module-null-sink sink_name=" + name +
                       " sink_properties=device.description=" + name);
  }
  // A source fed by the mic feed's monitor, with extra properties, e.g.
  // "device.description='Buds' device.bus=bluetooth".
  std::string add_remap_source(const std::string& name, const std::string& properties) {
    return load_module("module-remap-source master=" + test_mic_feed() + ".monitor source_name=" +
                       name + " \"source_properties=\\\"" + properties + "\\\"\"");
  }

 private:
  std::vector<std::string> modules_;
};

}  // namespace velmor::audio::testing
