// The setup hook's first steps: the start URL, the main window and the four
// scripts it runs in every page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "system/environment.hpp"
#include "util/result.hpp"

namespace velmor::app {

struct AppState;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15 VelmorDesktop/0.7.5";
// The fragment that marks a page reopened from last_path.
inline constexpr std::string_view kResumeFragment = "velmor-resume";

// The URL the launch screen opens: the welcome page until the member is
// onboarded, then the page they were last on when it may be reopened (and
// still lies on the platform), else the platform base URL.
std::string main_window_start_url(AppState& state,
                                  const system::EnvLookup& env = system::process_env);

// The four page scripts, in order: the target global, the language global,
// the error bar and the agenda and notes poller.
std::vector<std::string> main_window_page_scripts(const std::string& start_url,
                                                  const std::string& language,
                                                  const std::string& platform_origin);

// What the main window's web view asks the program. The handlers that need
// the application get it with each call.
struct MainWindowHandlers {
  std::function<bool(const framework::AppHandle& app, const std::string& url)> on_navigation;
  framework::NewWindowHandler on_new_window;
  std::function<bool(const framework::AppHandle& app, framework::DownloadEvent& event)> on_download;
};
// The handlers the setup hook installs.
MainWindowHandlers default_main_window_handlers();

// Builds the window "main" on the launch screen with the page scripts.
Result<framework::Window> build_main_window(const framework::AppHandle& app,
                                            const std::string& start_url,
                                            const std::string& language,
                                            const MainWindowHandlers& handlers,
                                            const system::EnvLookup& env = system::process_env);

}  // namespace velmor::app
