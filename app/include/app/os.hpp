// Handing a URL, file or folder to the desktop's default handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/url.hpp"
#include "util/result.hpp"

namespace velmor::app {

// Starts the default handler of a target and returns without waiting for it.
class ShellLauncher {
 public:
  virtual ~ShellLauncher() = default;
  // Fails when the opening cannot be started. A launcher that learns later that
  // no handler took the target reports that itself.
  virtual Status launch(const std::string& target) = 0;
  // The same, naming the target in the log as `logged_as`.
  virtual Status launch_logged_as(const std::string& target, const std::string& logged_as) {
    (void)logged_as;
    return launch(target);
  }
  // Starts an installed application by the id of its desktop entry
  // ("pavucontrol.desktop") without waiting for it; fails with
  // kNotInstalled when this desktop has no such application, or with the
  // reason it could not be started.
  virtual Status launch_application(const std::string& desktop_id) = 0;
  static constexpr std::string_view kNotInstalled = "not installed";
};

// The desktop's opener (src/linux: "xdg-open" with the target as its one
// argument, never through a shell, reaped by a small thread that logs a
// failed opening).
std::shared_ptr<ShellLauncher> system_shell_launcher();

// Logs "could not open <target>" with the error, naming a link by its scheme
// and host only; for launchers that learn of a failure later.
void log_open_failure(std::string_view target, const std::string& error);

// Replaces the launcher that open_with_shell uses for as long as it lives
// (tests hand in a recording fake).
class ScopedShellLauncher {
 public:
  explicit ScopedShellLauncher(std::shared_ptr<ShellLauncher> launcher);
  ~ScopedShellLauncher();
  ScopedShellLauncher(const ScopedShellLauncher&) = delete;
  ScopedShellLauncher& operator=(const ScopedShellLauncher&) = delete;

 private:
  std::shared_ptr<ShellLauncher> previous_;
};

// Opens the target with its default handler without waiting. A failure is
// logged as "could not open <target>", a link named by its scheme and host
// only; the caller is not told.
void open_with_shell(std::string_view target);

// The desktop entries of the sound settings applications the platform knows
// (where the microphone is chosen and its level set), in the order they are
// tried: a desktop's own settings panel before the stand-alone mixers.
const std::vector<std::string>& sound_settings_applications();

// Opens the first sound settings application that starts, without waiting
// for it. When none does, this is logged and the caller is not told.
void open_sound_settings();

// Opens a link (a meeting link may carry its passcode) with its default
// handler; the log names only its scheme and host, both when it is opened and
// when that fails.
void open_link_with_shell(const system::Url& link);

}  // namespace velmor::app
