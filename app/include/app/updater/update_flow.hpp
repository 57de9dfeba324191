// Keeping the program up to date: the background task that checks at start
// and every 6 hours, offers a new version on the "update" card and, with
// auto_update, downloads it and installs it at a quiet moment; the menu's
// one-off check; and the answers of the "update" card.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/cards/update_cards.hpp"
#include "framework/app.hpp"
#include "framework/plugins/updater.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::app {

inline constexpr std::string_view kUpdaterLogTarget = "velmor_desktop::updater";
inline constexpr std::string_view kUpdateEndpointTemplate =
    "/desktop/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}";
inline constexpr std::chrono::hours kUpdateCheckEvery{6};
inline constexpr std::chrono::seconds kUpdatePassEvery{60};
// A shown main window holds an install back only from this long after start.
inline constexpr std::chrono::seconds kInstallWhileShownAfter{90};

// Where the update flow shows its cards: the prompt cards "update" and
// "update_info", unless another is managed (tests record them).
class UpdateCards {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::updater::UpdateCards";
  virtual ~UpdateCards() = default;
  // The "update" card offering `version` (main thread).
  virtual void post_update_card(const framework::AppHandle& app, const std::string& version) = 0;
  // The "update_info" card in the state "failed" or "latest" with the
  // running version (main thread).
  virtual void post_update_info_card(const framework::AppHandle& app, const std::string& state,
                                     const std::string& running_version) = 0;
};

// The update endpoint on the platform's origin, and an updater for it;
// nothing when the updater cannot be built (no plug-in, not HTTPS, …).
std::unique_ptr<framework::Updater> build_updater(
    const framework::AppHandle& app, const system::EnvLookup& env = system::process_env);

// Checks once; records the offered version (a failed check leaves it).
Result<std::optional<std::string>> check_update(const framework::AppHandle& app,
                                                const system::EnvLookup& env = system::process_env);

// The background task's passes. `started` is when the setup hook created it.
class AutomaticUpdate {
 public:
  // A requested `stop` ends a request in flight.
  AutomaticUpdate(Instant started, Clock& clock, system::EnvLookup env = system::process_env,
                  std::stop_token stop = {});
  // One pass: the check, download and card when one is due, then the install
  // step. The application is held only between network requests; a pass
  // ends early once it has gone.
  void run_pass(const framework::AppHandle& app);
  void run_pass(const framework::WeakAppHandle& app);

 private:
  void download_step(const framework::WeakAppHandle& app);
  void card_step(const framework::AppHandle& app);
  void install_step(const framework::WeakAppHandle& app);

  Instant started_;
  Clock& clock_;
  system::EnvLookup env_;
  std::stop_token stop_;
  std::optional<Instant> last_check_;
};

// The thread that runs a pass every minute for as long as the application
// lives; kept by the application as a managed state, stopped and joined by
// its shutdown.
class AutomaticUpdateTask {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::updater::AutomaticUpdateTask";
  ~AutomaticUpdateTask();

 private:
  friend void start_automatic_update(const framework::AppHandle& app, Clock& clock);
  AutomaticUpdateTask() = default;
  framework::AppThread thread_;
};

// Setup step: starts the background task.
void start_automatic_update(const framework::AppHandle& app, Clock& clock = system_clock());

// The menu's check; its outcome is a card and a status for the tray.
void check_for_updates_task(framework::AppHandle app, Clock& clock = system_clock(),
                            const system::EnvLookup& env = system::process_env);

// The "update" card's install answer: nothing during a recording but the
// main window coming forward; else a fresh check, download and install.
void install_update_now(const framework::AppHandle& app, Clock& clock = system_clock(),
                        const system::EnvLookup& env = system::process_env);
// The "update" card was closed: that version is not offered again.
void defer_update(const framework::AppHandle& app, const std::string& version);

// The answers of the "update" card, for the application to manage.
std::shared_ptr<UpdateCardActions> update_card_actions();

// The running version, as the update endpoint and the cards show it.
std::string running_version_text();

}  // namespace velmor::app
