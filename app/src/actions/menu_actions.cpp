/*
 * Turns the id of a chosen menu item into an action. Tray ids go straight to the shared
 * dispatcher, while ids from the application menu must carry a prefix, which is cut off first, so
 * both menus share one set of actions. The dispatcher compares the id with fixed words, then with
 * the event prefix, and ignores an id that fits none. The ready note and the update status live in
 * managed state behind locks, and the tray is refreshed after either changes here.
 */
#include "app/actions/menu_actions.hpp"

#include "app/actions/page_actions.hpp"
#include "app/agenda_state.hpp"
#include "app/logging.hpp"
#include "app/notes_ready.hpp"
#include "app/setup/main_window.hpp"
#include "app/tray/tray.hpp"
#include "app/update_state.hpp"
#include "app/updater/update_flow.hpp"
#include "app/windows/app_windows.hpp"
#include "system/url.hpp"
#include "util/lock_or_panic.hpp"
#include "util/log.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kAppMenuPrefix = "app:";
constexpr std::string_view kEventPrefix = "event:";
constexpr std::string_view kWelcomePath = "/desktop/welcome/";
const std::string kMain(kMainWindowLabel);

template <class T>
typename Mutex<T>::Guard lock_or_die(Mutex<T>& part, std::string_view what) {
  return lock_or_panic(part, what);
}

void set_update_status(const framework::AppHandle& app, std::optional<std::string> key) {
  *lock_or_die(app.state<UpdateState>().update_status_key, "update status") = std::move(key);
}

// The welcome page on the shown page's own origin, with that page's path as
// where to go next.
void open_permissions_page(const framework::AppHandle& app) {
  show_main_window(app);
  auto windows = app_windows(app);
  if (!windows->exists(kMain)) return;
  auto shown = windows->url(kMain);
  auto url = shown ? system::Url::parse(*shown) : std::nullopt;
  if (!url) return;
  system::Url welcome = *url;
  welcome.set_path(std::string(kWelcomePath));
  // The path is read from `url`, because that of `welcome` has already been replaced. A page at
  // `/notes/7` gives the query `next=/notes/7`.
  welcome.set_query("next=" + url->path());
  welcome.set_fragment(std::nullopt);
  windows->navigate(kMain, welcome.to_string());
}

void open_ready_note(const framework::AppHandle& app, Clock& clock, const system::EnvLookup& env) {
  // Taking the note and emptying its slot happen under one lock, so a second click finds nothing
  // to open. The guard is a temporary, so the lock is released at the end of this statement,
  // before the page opens.
  std::optional<ReadyNote> note =
      std::exchange(*lock_or_die(app.state<NotesReady>().ready_note, "ready note"), std::nullopt);
  if (!note) return;
  open_platform_path(app, note->path, env);
  tray::refresh_tray(app, clock);
}

void start_update_check(const framework::AppHandle& app, Clock& clock) {
  // Stored before the refresh, so the tray is refreshed with the new status already in place.
  set_update_status(app, "update_checking");
  tray::refresh_tray(app, clock);
  // The check waits a minute before its last refresh: a blocking step.
  app.runtime().spawn_blocking<bool>(
      [app, &clock] {
        // `app` is copied into the task but `clock` is only referenced, so the clock must outlive
        // the check.
        check_for_updates_task(app, clock);
        return true;
      },
      [](Result<bool>) {});
}

}  // namespace

void handle_menu_action(const framework::AppHandle& app, std::string_view id, Clock& clock,
                        const system::EnvLookup& env) {
  auto windows = [&] { return app_windows(app); };
  if (id == "stop") {
    send_page_action(app, "end", clock);
  } else if (id == "open") {
    show_main_window(app);
  } else if (id == "logs") {
    open_logs_folder();
  } else if (id == "back" || id == "forward") {
    auto w = windows();
    if (w->exists(kMain)) w->eval(kMain, id == "back" ? "history.back()" : "history.forward()");
  } else if (id == "reload") {
    auto w = windows();
    if (w->exists(kMain)) w->reload(kMain);
  } else if (id == "quit") {
    quit_app(app, clock);
  } else if (id == "record") {
    start_taking_notes(app, std::nullopt, env);
  } else if (id == "settings") {
    open_platform_path(app, "/settings/account/desktop", env);
  } else if (id == "calendar") {
    open_platform_path(app, "/calendars", env);
  } else if (id == "note_ready") {
    open_ready_note(app, clock, env);
  } else if (id == "permissions") {
    open_permissions_page(app);
  } else if (id == "update_check") {
    start_update_check(app, clock);
  } else if (id.starts_with(kEventPrefix)) {
    // For `event:42` the agenda is asked for event `42`; `true` makes it remember the event as
    // joined.
    join_agenda_event(app, id.substr(kEventPrefix.size()), true, clock.now());
  }
}

void on_tray_menu_event(const framework::AppHandle& app, const std::string& id) {
  handle_menu_action(app, id);
}

void on_app_menu_event(const framework::AppHandle& app, const std::string& id, Clock& clock) {
  // `app:reload` is handled as `reload`; an id without the prefix is dropped.
  if (id.size() > 3 && std::string_view(id).starts_with(kAppMenuPrefix)) {
    handle_menu_action(app, std::string_view(id).substr(kAppMenuPrefix.size()), clock);
  }
}

}  // namespace velmor::app
