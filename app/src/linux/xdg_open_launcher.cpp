// The desktop's opener on Linux: xdg-open, started with an argument vector
// and reaped by a small thread that logs a failed opening; installed
// applications are started from their desktop entries through GIO.
#include <gio/gdesktopappinfo.h>
#include <sys/wait.h>

#include <cerrno>

#include "app/os.hpp"
#include "linux/process.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

class XdgOpenLauncher final : public ShellLauncher {
 public:
  Status launch(const std::string& target) override { return launch_logged_as(target, target); }
  Status launch_logged_as(const std::string& target, const std::string& logged_as) override {
    SpawnOptions options;
    options.search_path = true;
    auto spawned = spawn_process({"xdg-open", target}, options);
    if (!spawned) return fail(spawned.error());
    pid_t pid = *spawned;
    // The opener usually hands over and ends at once; a non-zero status means
    // no handler took the target.
    auto reaped = spawn_detached({}, [pid, logged_as] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        log_open_failure(logged_as, "xdg-open " + exit_status_text(status));
    });
    if (!reaped) waitpid(pid, nullptr, WNOHANG);
    return {};
  }

  Status launch_application(const std::string& desktop_id) override {
    // GIO finds the entry in the XDG data folders and leaves out one whose
    // program is missing; an entry meant only for other desktops (another
    // desktop's settings panel) counts as not installed here.
    GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
    if (!info) return fail(std::string(kNotInstalled));
    if (!g_desktop_app_info_get_show_in(info, nullptr)) {
      g_object_unref(info);
      return fail(std::string(kNotInstalled));
    }
    GError* error = nullptr;
    // Started without a child watch: GIO leaves the program to init, so
    // nothing here has to reap it.
    const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!started) {
      std::string text = error ? error->message : "the application could not be started";
      g_clear_error(&error);
      return fail(text);
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<ShellLauncher> system_shell_launcher() {
  return std::make_shared<XdgOpenLauncher>();
}

}  // namespace velmor::app
