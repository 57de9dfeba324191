// The program as it assembles itself, without its setup hook, with the main
// window on the launch screen: the page there may call every recording
// command. For tests on the test environment's audio server and display.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/application.hpp"
#include "app/context/app_context.hpp"
#include "app/context/window_icon.hpp"
#include "framework/event_loop.hpp"
#include "framework/page_api.hpp"
#include "page_driver.hpp"
#include "support/pulse_test_env.hpp"

namespace velmor::app::testing {

// Skips outside the test environment (audio server and display).
class ProgramOnTheTestServer : public audio::testing::PulseTestEnv {
 protected:
  void SetUp() override {
    PulseTestEnv::SetUp();
    if (IsSkipped()) return;
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  }
};

struct LaunchScreen {
  framework::App app;
  framework::Window main;
};

// Builds the program and opens its main window on the launch screen; throws
// when either fails.
inline LaunchScreen open_launch_screen() {
  constexpr std::string_view kDomain = "velmor.localhost";
  auto icons = context::make_embedded_icon_source();
  auto app_context = context::build_app_context(kDomain, *icons);
  framework::Context context = framework_context(app_context, kDomain);
  context.ephemeral_web_data = true;
  auto built = application_builder().build(std::move(context));
  if (!built) throw std::runtime_error(built.error().text);
  framework::App app = std::move(*built);
  auto main = framework::WindowBuilder("main", framework::WebviewUrl::local("index.html"))
                  .build(app.handle());
  if (!main) throw std::runtime_error(main.error().text);
  if (!velmor::testing::wait_for_page(*main, std::string(framework::kLocalOrigin))) {
    throw std::runtime_error("the launch screen did not load");
  }
  return LaunchScreen{std::move(app), *main};
}

// Starts a recording from the page on the launch screen, which counts the
// frames it receives in window.__frames, and waits for the first frame.
inline ::testing::AssertionResult record_from_page(framework::Window& main) {
  auto started = velmor::testing::eval(main, R"(
    window.__frames = 0;
    const channel = new window.__VELMOR__.Channel(() => { window.__frames += 1; });
    return await window.__VELMOR__.invoke("audio_start", {onFrame: channel});
  )");
  if (!started) return ::testing::AssertionFailure() << started.error().text;
  if (!started->is_object()) return ::testing::AssertionFailure() << started->dump();
  const bool framed = framework::run_until(
      [&] {
        auto n = velmor::testing::eval(main, "return window.__frames;");
        return n && *n != 0;
      },
      std::chrono::seconds(20));
  if (!framed) return ::testing::AssertionFailure() << "no frame reached the page";
  return ::testing::AssertionSuccess();
}

}  // namespace velmor::app::testing
