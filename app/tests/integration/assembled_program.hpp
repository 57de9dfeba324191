// The program as it assembles itself, in a home of its own, with the test
// platform serving its pages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "app/context/app_context.hpp"
#include "page_driver.hpp"
#include "unit/test_support.hpp"

namespace velmor::app::testing {

class AssembledProgram {
 public:
  static constexpr std::string_view kDomain = "velmor.localhost";

  // Starts the test platform (a failure under CI, else a skip, when it
  // cannot) and builds the program's context. Callers check HasFatalFailure()
  // and IsSkipped() afterwards.
  void prepare() {
    VELMOR_START_TEST_PLATFORM(platform_, "<!doctype html><title>platform</title>",
                               std::vector<std::string>{"/notes/new", "/desktop/welcome/"});
    auto icons = context::make_embedded_icon_source();
    context_ = context::build_app_context(kDomain, *icons);
  }

  // The application as the program assembles it, set up.
  framework::App start() {
    framework::Context context = framework_context(context_, kDomain);
    context.ephemeral_web_data = true;
    auto app = application_builder().build(std::move(context));
    if (!app) throw std::runtime_error(app.error().text);
    EXPECT_TRUE(platform_.trust(app->handle()).ok());
    EXPECT_TRUE(app->run_setup().ok());
    return std::move(*app);
  }

  // How many times the platform was asked for the new-note page.
  size_t new_note_requests() {
    size_t n = 0;
    for (const auto& path : platform_.https->requests()) n += path.starts_with("/notes/new");
    return n;
  }

  const std::filesystem::path& home() const { return home_.path(); }

 private:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  ScopedEnv url_env_{"VELMOR_URL", "https://app.velmor.localhost/"};
  velmor::testing::TestPlatform platform_;
  context::AppContext context_;
};

}  // namespace velmor::app::testing
