/*
 * Finds, downloads and installs new versions, both on a background thread and on request.
 * AutomaticUpdate works in passes: a check at intervals records the version found, may download
 * the package and may offer a card, and passes without a check still try to install what has been
 * downloaded. check_for_updates_task and install_update_now serve a manual request and report
 * through the tray status. The two routes share UpdateState, whose members are locked one at a
 * time, and build an updater whenever they need one.
 */
#include "app/updater/update_flow.hpp"

#include "app/actions/page_actions.hpp"
#include "app/actions/platform_navigation.hpp"
#include "app/cards/update_cards.hpp"
#include "app/context/config.hpp"
#include "app/detect/detect_state.hpp"
#include "app/setup/main_window.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "app/update_state.hpp"
#include "app/windows/app_windows.hpp"
#include "util/lock_or_panic.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

const std::string kMain(kMainWindowLabel);

template <class T>
typename Mutex<T>::Guard lock_update_part(Mutex<T>& part, std::string_view name) {
  return lock_or_panic(part, name, "UpdateState");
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

// The prompt cards "update" and "update_info".
class PromptUpdateCards final : public UpdateCards {
 public:
  void post_update_card(const framework::AppHandle& app, const std::string& version) override {
    // The app:: prefix is needed: inside the method the bare name means the method itself, hiding
    // the free function.
    app::post_update_card(app, version);
  }
  void post_update_info_card(const framework::AppHandle& app, const std::string& state,
                             const std::string& running_version) override {
    app::post_update_info_card(app, state, running_version);
  }
};

std::shared_ptr<UpdateCards> update_cards(const framework::AppHandle& app) {
  // A managed UpdateCards replaces the prompt cards; without one, a fresh PromptUpdateCards will
  // do, since it keeps no state.
  if (app.try_state<UpdateCards>()) return app.states().shared_state<UpdateCards>();
  return std::make_shared<PromptUpdateCards>();
}

// What the "update" card's answers ask of this flow.
class FlowCardActions final : public UpdateCardActions {
 public:
  void install_update_now(const framework::AppHandle& app) override {
    app::install_update_now(app);
  }
  void defer_update(const framework::AppHandle& app, const std::string& version) override {
    app::defer_update(app, version);
  }
};

void offer_update_card(const framework::AppHandle& app, const std::string& version) {
  // Card calls go to the main thread. The lambda holds its own copies of what it uses, because it
  // may run after this function has returned.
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
  // A failed install returns before the restart, so the running version carries on and the caller
  // gets the error.
  if (auto installed = updater.install(update, package); !installed) return installed;
  return updater.restart();
}

}  // namespace

std::shared_ptr<UpdateCardActions> update_card_actions() {
  return std::make_shared<FlowCardActions>();
}

std::string running_version_text() {
  return std::string(context::kVersion);
}

std::unique_ptr<framework::Updater> build_updater(const framework::AppHandle& app,
                                                  const system::EnvLookup& env) {
  // Each failure on the way gives a null pointer: no plugin, no valid endpoint or a failed build.
  // Callers need only one test, and they report it as no updater.
  auto* plugin = app.plugin<framework::UpdaterPlugin>();
  if (!plugin) return nullptr;
  auto endpoint = platform_root(env).join(kUpdateEndpointTemplate);
  if (!endpoint) return nullptr;
  auto updater = plugin->build({endpoint->to_string()});
  return updater ? std::move(*updater) : nullptr;
}

namespace {

// The version a check finds; state is left alone.
Result<std::optional<std::string>> find_version(framework::Updater* updater,
                                                std::stop_token stop = {}) {
  // Accepts the null that build_updater may return and turns it into an ordinary failure. The
  // result has three cases: an error, success without a version when nothing new exists, and
  // success with the version.
  if (!updater) return fail("no updater");
  auto found = updater->check(stop);
  if (!found) return fail(found.error().text);
  if (!*found) return std::optional<std::string>();
  return std::optional((*found)->version);
}

// A failed check leaves the offered version as it was.
void record_available(const framework::AppHandle& app,
                      const Result<std::optional<std::string>>& checked) {
  // A successful check that found nothing stores an empty value, which withdraws a version offered
  // earlier.
  if (checked)
    *lock_update_part(update_state(app).available_version, "available version") = *checked;
}

// Runs `f` with the application while it exists; false once it has gone. The
// background task holds the application only for such short steps, never
// across a network request, so the application ends where it is closed.
template <class F>
bool with_app(const framework::WeakAppHandle& weak, F&& f) {
  // The strong handle lives only until this function returns. Values needed afterwards must be
  // carried out through variables captured by reference, as the callers do.
  const framework::AppHandle app = weak.lock();
  if (!app) return false;
  f(app);
  return true;
}

}  // namespace

Result<std::optional<std::string>> check_update(const framework::AppHandle& app,
                                                const system::EnvLookup& env) {
  auto updater = build_updater(app, env);
  auto checked = find_version(updater.get(), app.runtime().stopping());
  record_available(app, checked);
  return checked;
}

AutomaticUpdate::AutomaticUpdate(Instant started, Clock& clock, system::EnvLookup env,
                                 std::stop_token stop)
    : started_(started), clock_(clock), env_(std::move(env)), stop_(std::move(stop)) {}

void AutomaticUpdate::run_pass(const framework::AppHandle& app) {
  run_pass(framework::WeakAppHandle(app));
}

void AutomaticUpdate::run_pass(const framework::WeakAppHandle& app) {
  const Instant now = clock_.now();
  if (!last_check_ || now - *last_check_ >= kUpdateCheckEvery) {
    // Set before the attempt, so a failed check also waits for kUpdateCheckEvery instead of
    // repeating on the next pass.
    last_check_ = now;
    std::unique_ptr<framework::Updater> updater;
    bool auto_update = false;
    if (!with_app(app, [&](const framework::AppHandle& a) {
          updater = build_updater(a, env_);
          auto_update = auto_update_on(a);
        })) {
      return;
    }
    auto checked = find_version(updater.get(), stop_);
    if (!checked) {
      log::info(kUpdaterLogTarget, "update check failed", {log::f("error", checked.error().text)});
    }
    // card_step reads the version from UpdateState, so it has to be recorded first.
    with_app(app, [&](const framework::AppHandle& a) { record_available(a, checked); });
    if (auto_update) download_step(app);
    with_app(app, [&](const framework::AppHandle& a) {
      tray::refresh_tray(a, clock_);
      card_step(a);
    });
  }
  // Runs even when no check was due, so an update held back by a recording or a meeting can go in
  // on a later pass.
  install_step(app);
}

void AutomaticUpdate::download_step(const framework::WeakAppHandle& app) {
  auto failed = [](const std::string& error) {
    log::info(kUpdaterLogTarget, "update download failed", {log::f("error", error)});
  };
  std::unique_ptr<framework::Updater> updater;
  with_app(app, [&](const framework::AppHandle& a) { updater = build_updater(a, env_); });
  if (!updater) return failed("no updater");
  auto found = updater->check(stop_);
  if (!found) return failed(found.error().text);
  if (!*found) return;
  const framework::UpdateRecord& update = **found;
  // Starts as true so that an application gone in the meantime counts as nothing to do, and no
  // download begins.
  bool held = true;
  with_app(app, [&](const framework::AppHandle& a) {
    auto downloaded = lock_update_part(update_state(a).downloaded_update, "downloaded update");
    // The same version is not fetched twice, while a different one replaces the package already
    // kept.
    held = *downloaded && (*downloaded)->update.version == update.version;
  });
  if (held) return;
  auto package = updater->download(update, stop_);
  if (!package) return failed(package.error().text);
  with_app(app, [&](const framework::AppHandle& a) {
    *lock_update_part(update_state(a).downloaded_update, "downloaded update") =
        DownloadedUpdate{update, std::move(*package)};
  });
}

void AutomaticUpdate::card_step(const framework::AppHandle& app) {
  auto version = *lock_update_part(update_state(app).available_version, "available version");
  if (!version) return;
  auto deferred = *lock_update_part(update_state(app).deferred_version, "deferred version");
  // Putting off covers just that version: with 1.2 deferred, 1.2 stays quiet but 1.3 brings the
  // card again.
  if (deferred == version) return;
  if (is_recording(app.state<AppState>()) || meeting_app_active(app)) return;
  offer_update_card(app, *version);
}

void AutomaticUpdate::install_step(const framework::WeakAppHandle& app) {
  std::optional<DownloadedUpdate> downloaded;
  std::unique_ptr<framework::Updater> updater;
  with_app(app, [&](const framework::AppHandle& a) {
    if (is_recording(a.state<AppState>()) || meeting_app_active(a)) return;
    auto windows = app_windows(a);
    // A visible main window blocks the install once kInstallWhileShownAfter has passed since the
    // start; before that, or with the window hidden or gone, it may proceed. Unknown visibility
    // counts as visible, the more cautious reading.
    if (windows->exists(kMain) && windows->is_visible(kMain).value_or(true) &&
        clock_.now() - started_ >= kInstallWhileShownAfter) {
      return;
    }
    if (!auto_update_on(a)) return;
    // Takes the package out of the state in one step under the lock, so it is tried once. If
    // installing fails, a later check has to download it again, which download_step does because
    // nothing is held any more.
    downloaded = std::exchange(
        *lock_update_part(update_state(a).downloaded_update, "downloaded update"), std::nullopt);
    if (downloaded) updater = build_updater(a, env_);
  });
  if (!downloaded) return;
  Status done = updater
                    ? download_install_restart(*updater, downloaded->update, *downloaded->package)
                    : Status(fail("no updater"));
  if (!done) {
    log::warn(kUpdaterLogTarget, "automatic update failed", {log::f("error", done.error().text)});
  }
}

AutomaticUpdateTask::~AutomaticUpdateTask() {
  // The stop request must come before the join: the loop would otherwise go on for as long as the
  // application exists.
  thread_.request_stop();
  thread_.join();
}

void start_automatic_update(const framework::AppHandle& app, Clock& clock) {
  std::shared_ptr<AutomaticUpdateTask> task(new AutomaticUpdateTask());
  // An AppThread: the shutdown joins it before the application lets go of
  // its states, so a pass that holds the application for a moment is never
  // where the application ends.
  auto thread = framework::AppThread::spawn(
      app, {},
      [weak = framework::WeakAppHandle(app), &clock, started = clock.now()](std::stop_token stop) {
        // Lives on this thread alone, so its check time needs no lock. The clock is held by
        // reference and must outlive the thread.
        AutomaticUpdate passes(started, clock, system::process_env, stop);
        do {
          if (weak.expired()) return;
          passes.run_pass(weak);
        } while (clock.sleep_for(kUpdatePassEvery, stop));
      });
  if (!thread) panic("failed to spawn thread: " + thread.error().text);
  task->thread_ = std::move(*thread);
  app.manage<AutomaticUpdateTask>(std::move(task));
}

void check_for_updates_task(framework::AppHandle app, Clock& clock, const system::EnvLookup& env) {
  // Blocks during the request and again during the pause at the end, so it belongs on a thread
  // that may wait.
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
    offer_update_card(app, **checked);
  }
  tray::refresh_tray(app, clock);
  // The outcome stays on the tray for a while; a quit does not wait for it.
  if (!clock.sleep_for(kUpdatePassEvery, app.runtime().stopping())) return;
  set_status(app, std::nullopt);
  tray::refresh_tray(app, clock);
}

void install_update_now(const framework::AppHandle& app, Clock& clock,
                        const system::EnvLookup& env) {
  // Installing ends the process and would cut off a recording, so the main window is shown instead
  // and nothing is started.
  if (is_recording(app.state<AppState>())) {
    show_main_window(app);
    return;
  }
  set_status(app, "update_installing");
  tray::refresh_tray(app, clock);
  app.runtime().spawn_blocking<bool>(
      [app, &clock, env] {
        // A quit ends the transfers rather than waiting for them.
        const std::stop_token stop = app.runtime().stopping();
        // Collects the failures of the whole sequence into a single Status, so the log line and
        // the tray status below are handled in one place.
        Status done = [&]() -> Status {
          auto updater = build_updater(app, env);
          if (!updater) return fail("no updater");
          auto found = updater->check(stop);
          if (!found) return fail(found.error().text);
          // Finding nothing is an error here, unlike in a check, because an installation was asked
          // for.
          if (!*found) return fail("no update");
          auto package = updater->download(**found, stop);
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

// Kept until another version is deferred; card_step compares it with the available one.
void defer_update(const framework::AppHandle& app, const std::string& version) {
  *lock_update_part(update_state(app).deferred_version, "deferred version") = version;
}

}  // namespace velmor::app
