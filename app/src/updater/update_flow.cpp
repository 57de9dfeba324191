#include "app/updater/update_flow.hpp"

#include "app/actions/page_actions.hpp"
#include "app/actions/platform_navigation.hpp"
#include "app/context/config.hpp"
#include "app/detect/detect_state.hpp"
#include "app/setup/main_window.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "app/update_state.hpp"
#include "app/windows/app_windows.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

const std::string kMain(kMainWindowLabel);

template <class T>
typename Mutex<T>::Guard lock_update_part(Mutex<T>& part, std::string_view name) {
  auto guard = part.lock();
  if (guard.poisoned()) {
    guard.unlock();
    panic("the " + std::string(name) + " lock of UpdateState is poisoned");
  }
  return guard;
}

UpdateState& update_state(const framework::AppHandle& app) {
  return app.state<UpdateState>();
}

void set_status(const framework::AppHandle& app, std::optional<std::string> key) {
  *lock_update_part(update_state(app).update_status_key, "update status") = std::move(key);
}

bool auto_update_on(const framework::AppHandle& app) {
  return lock_part(app.state<AppState>().settings, "settings")->auto_update;
}

// Until the card subsystem provides its cards, what would be shown is logged.
class LoggedUpdateCards final : public UpdateCards {
 public:
  void post_update_card(const framework::AppHandle&, const std::string& version) override {
    log::info(kUpdaterLogTarget, "update available", {log::f("version", version)});
  }
  void post_update_info_card(const framework::AppHandle&, const std::string& state,
                             const std::string& running_version) override {
    log::info(kUpdaterLogTarget, "update info",
              {log::f("state", state), log::f("version", running_version)});
  }
};

std::shared_ptr<UpdateCards> update_cards(const framework::AppHandle& app) {
  if (app.try_state<UpdateCards>()) return app.states().shared_state<UpdateCards>();
  return std::make_shared<LoggedUpdateCards>();
}

void post_update_card(const framework::AppHandle& app, const std::string& version) {
  app.run_on_main_thread(
      [app, version, cards = update_cards(app)] { cards->post_update_card(app, version); });
}

void post_update_info(const framework::AppHandle& app, const std::string& state) {
  app.run_on_main_thread([app, state, cards = update_cards(app)] {
    cards->post_update_info_card(app, state, running_version_text());
  });
}

// Checks, downloads and installs; on success the process is replaced and
// this does not return.
Status download_install_restart(framework::Updater& updater, const framework::UpdateRecord& update,
                                const framework::VerifiedPackage& package) {
  if (auto installed = updater.install(update, package); !installed) return installed;
  return updater.restart();
}

}  // namespace

std::string running_version_text() {
  return std::string(context::kVersion);
}

std::unique_ptr<framework::Updater> build_updater(const framework::AppHandle& app,
                                                  const EnvLookup& env) {
  auto* plugin = app.plugin<framework::UpdaterPlugin>();
  if (!plugin) return nullptr;
  auto endpoint = platform_root(env).join(kUpdateEndpointTemplate);
  if (!endpoint) return nullptr;
  auto updater = plugin->build({endpoint->to_string()});
  return updater ? std::move(*updater) : nullptr;
}

Result<std::optional<std::string>> check_update(const framework::AppHandle& app,
                                                const EnvLookup& env) {
  auto updater = build_updater(app, env);
  if (!updater) return fail("no updater");
  auto found = updater->check();
  if (!found) return fail(found.error().text);
  std::optional<std::string> version;
  if (*found) version = (*found)->version;
  *lock_update_part(update_state(app).available_version, "available version") = version;
  return version;
}

AutomaticUpdate::AutomaticUpdate(Instant started, Clock& clock, EnvLookup env)
    : started_(started), clock_(clock), env_(std::move(env)) {}

void AutomaticUpdate::run_pass(const framework::AppHandle& app) {
  const Instant now = clock_.now();
  if (!last_check_ || now - *last_check_ >= kUpdateCheckEvery) {
    last_check_ = now;
    if (auto checked = check_update(app, env_); !checked) {
      log::info(kUpdaterLogTarget, "update check failed", {log::f("error", checked.error().text)});
    }
    if (auto_update_on(app)) download_step(app);
    tray::refresh_tray(app, clock_);
    card_step(app);
  }
  install_step(app);
}

void AutomaticUpdate::download_step(const framework::AppHandle& app) {
  auto failed = [](const std::string& error) {
    log::info(kUpdaterLogTarget, "update download failed", {log::f("error", error)});
  };
  auto updater = build_updater(app, env_);
  if (!updater) return failed("no updater");
  auto found = updater->check();
  if (!found) return failed(found.error().text);
  if (!*found) return;
  const framework::UpdateRecord& update = **found;
  {
    auto held = lock_update_part(update_state(app).downloaded_update, "downloaded update");
    if (*held && (*held)->update.version == update.version) return;
  }
  auto package = updater->download(update);
  if (!package) return failed(package.error().text);
  *lock_update_part(update_state(app).downloaded_update, "downloaded update") =
      DownloadedUpdate{update, std::move(*package)};
}

void AutomaticUpdate::card_step(const framework::AppHandle& app) {
  auto version = *lock_update_part(update_state(app).available_version, "available version");
  if (!version) return;
  auto deferred = *lock_update_part(update_state(app).deferred_version, "deferred version");
  if (deferred == version) return;
  if (is_recording(app.state<AppState>()) || meeting_app_active(app)) return;
  post_update_card(app, *version);
}

void AutomaticUpdate::install_step(const framework::AppHandle& app) {
  if (is_recording(app.state<AppState>()) || meeting_app_active(app)) return;
  auto windows = app_windows(app);
  if (windows->exists(kMain) && windows->is_visible(kMain).value_or(true) &&
      clock_.now() - started_ >= kInstallWhileShownAfter) {
    return;
  }
  if (!auto_update_on(app)) return;
  auto downloaded = std::exchange(
      *lock_update_part(update_state(app).downloaded_update, "downloaded update"), std::nullopt);
  if (!downloaded) return;
  auto updater = build_updater(app, env_);
  Status done = updater
                    ? download_install_restart(*updater, downloaded->update, *downloaded->package)
                    : Status(fail("no updater"));
  if (!done) {
    log::warn(kUpdaterLogTarget, "automatic update failed", {log::f("error", done.error().text)});
  }
}

AutomaticUpdateTask::~AutomaticUpdateTask() {
  thread_.request_stop();
  // The last reference may go on the task's own thread (it holds the
  // application during a pass); that thread then ends by itself.
  thread_.join();
}

void start_automatic_update(const framework::AppHandle& app, Clock& clock) {
  std::shared_ptr<AutomaticUpdateTask> task(new AutomaticUpdateTask());
  std::weak_ptr<framework::detail::AppCore> weak = app.core();
  auto thread = Thread::spawn({}, [weak, &clock, started = clock.now()](std::stop_token stop) {
    AutomaticUpdate passes(started, clock);
    do {
      auto core = weak.lock();
      if (!core) return;
      passes.run_pass(framework::AppHandle(std::move(core)));
    } while (clock.sleep_for(kUpdatePassEvery, stop));
  });
  if (!thread) panic("failed to spawn thread: " + thread.error().text);
  task->thread_ = std::move(*thread);
  app.manage<AutomaticUpdateTask>(std::move(task));
}

void check_for_updates_task(framework::AppHandle app, Clock& clock, const EnvLookup& env) {
  auto checked = check_update(app, env);
  if (!checked) {
    log::warn(kUpdaterLogTarget, "update check failed", {log::f("error", checked.error().text)});
    set_status(app, "update_failed");
    post_update_info(app, "failed");
  } else if (!*checked) {
    set_status(app, "update_latest");
    post_update_info(app, "latest");
  } else {
    set_status(app, std::nullopt);
    post_update_card(app, **checked);
  }
  tray::refresh_tray(app, clock);
  clock.sleep_for(kUpdatePassEvery);
  set_status(app, std::nullopt);
  tray::refresh_tray(app, clock);
}

void install_update_now(const framework::AppHandle& app, Clock& clock, const EnvLookup& env) {
  if (is_recording(app.state<AppState>())) {
    show_main_window(app);
    return;
  }
  set_status(app, "update_installing");
  tray::refresh_tray(app, clock);
  app.runtime().spawn_blocking<bool>(
      [app, &clock, env] {
        Status done = [&]() -> Status {
          auto updater = build_updater(app, env);
          if (!updater) return fail("no updater");
          auto found = updater->check();
          if (!found) return fail(found.error().text);
          if (!*found) return fail("no update");
          auto package = updater->download(**found);
          if (!package) return fail(package.error().text);
          return download_install_restart(*updater, **found, **package);
        }();
        if (done) return true;
        log::warn(kUpdaterLogTarget, "update failed", {log::f("error", done.error().text)});
        set_status(app, "update_failed");
        tray::refresh_tray(app, clock);
        return true;
      },
      [](Result<bool>) {});
}

void defer_update(const framework::AppHandle& app, const std::string& version) {
  *lock_update_part(update_state(app).deferred_version, "deferred version") = version;
}

}  // namespace velmor::app
