// The setup hook: runs once on the main thread when the event loop starts.
#pragma once

#include "app/setup/main_window.hpp"
#include "framework/app.hpp"
#include "system/environment.hpp"
#include "util/result.hpp"

namespace velmor::app {

struct SetupOptions {
  system::EnvLookup env = system::process_env;
  MainWindowHandlers main_window = default_main_window_handlers();
};

// Loads the settings into AppState, then opens the main window on the launch
// screen with its start URL and page scripts. Fails only when the main
// window cannot be built (the framework then stops the program with "Failed
// to setup app: " and the error).
Status setup_app(framework::AppHandle app, const SetupOptions& options = {});

}  // namespace velmor::app
