#include "app/os.hpp"

#include <mutex>

#include "app/logging.hpp"
#include "system/url.hpp"
#include "util/log.hpp"

namespace velmor::app {

namespace {

// A link is named by its scheme and host only: its path and query may carry
// what the log must not keep (a sign-in's state, a document's name). A file
// or folder is named whole.
std::string logged_target(std::string_view target) {
  auto url = system::Url::parse(target);
  if (!url) return std::string(target);
  return url->has_host() ? url->scheme() + "://" + url->host() : url->scheme() + ":";
}

struct LauncherSlot {
  std::mutex m;
  std::shared_ptr<ShellLauncher> launcher;
};

LauncherSlot& launcher_slot() {
  static LauncherSlot* slot = new LauncherSlot{{}, system_shell_launcher()};
  return *slot;
}

std::shared_ptr<ShellLauncher> swap_launcher(std::shared_ptr<ShellLauncher> next) {
  std::lock_guard g(launcher_slot().m);
  std::swap(launcher_slot().launcher, next);
  return next;
}

std::shared_ptr<ShellLauncher> current_launcher() {
  std::lock_guard g(launcher_slot().m);
  return launcher_slot().launcher;
}

}  // namespace

void log_open_failure(std::string_view target, const std::string& error) {
  log::warn(kLogTargetOs, "could not open " + logged_target(target), {log::f("error", error)});
}

ScopedShellLauncher::ScopedShellLauncher(std::shared_ptr<ShellLauncher> launcher)
    : previous_(swap_launcher(std::move(launcher))) {}

ScopedShellLauncher::~ScopedShellLauncher() {
  swap_launcher(std::move(previous_));
}

void open_with_shell(std::string_view target) {
  std::shared_ptr<ShellLauncher> launcher = current_launcher();
  std::string t(target);
  if (auto st = launcher->launch(t); !st) log_open_failure(target, st.error().text);
}

void open_sound_settings() {
  std::shared_ptr<ShellLauncher> launcher = current_launcher();
  std::string failed;
  for (const auto& id : sound_settings_applications()) {
    auto started = launcher->launch_application(id);
    if (started) return;
    if (started.error().text != ShellLauncher::kNotInstalled && failed.empty()) {
      failed = id + ": " + started.error().text;
    }
  }
  log::warn(
      kLogTargetOs, "could not open the sound settings",
      {log::f("error", failed.empty() ? "no sound settings application is installed" : failed)});
}

void open_link_with_shell(const system::Url& link) {
  const std::string shown =
      link.has_host() ? link.scheme() + "://" + link.host() : link.scheme() + ":";
  log::info(kLogTargetOs, "open_link",
            {log::f("scheme", link.scheme()), log::f("host", link.host())});
  std::shared_ptr<ShellLauncher> launcher = current_launcher();
  if (auto st = launcher->launch_logged_as(link.to_string(), shown); !st)
    log_open_failure(shown, st.error().text);
}

}  // namespace velmor::app
