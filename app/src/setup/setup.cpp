#include "app/setup/setup.hpp"

#include "app/actions/global_shortcuts.hpp"
#include "app/agenda/agenda_thread.hpp"
#include "app/cards/card_prompts.hpp"
#include "app/cards/notification_answers.hpp"
#include "app/detect/detect_state.hpp"
#include "app/detect/detect_thread.hpp"
#include "app/devices/device_listener.hpp"
#include "app/floater/floater.hpp"
#include "app/links/sign_in_links.hpp"
#include "app/settings.hpp"
#include "app/stage/screens.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "app/ui_text.hpp"
#include "app/updater/update_flow.hpp"

namespace velmor::app {

Status setup_app(framework::AppHandle app, const SetupOptions& options) {
  AppState& state = app.state<AppState>();

  // The path resolver's application-data folder; without one the defaults
  // stay and nothing is saved during this run.
  auto folder = app.app_data_dir();
  load_settings(state, folder ? std::optional(*folder) : std::nullopt);

  const std::string start_url = main_window_start_url(state, options.env);
  const std::string language = current_language(state, options.env);
  auto window = build_main_window(app, start_url, language, options.main_window, options.env);
  if (!window) return fail(window.error().text);

  if (auto tray = tray::install_tray(app); !tray) return tray;
  register_deep_links(app);
  start_agenda_thread(app);
  start_automatic_update(app);
  connect_notifications(app);
  register_global_shortcuts(app);
  start_device_listener(app);
  start_screen_watcher(app);
  manage_detect_state(app);
  app.manage<MeetingPrompts>(
      std::make_shared<CardPrompts>(system_clock(), system_meeting_window_scanner()));
  start_detect_thread(app);
  floater::start_floater(app);
  return {};
}

}  // namespace velmor::app
