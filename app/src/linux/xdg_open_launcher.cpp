// The desktop's opener on Linux: xdg-open, started with an argument vector
// and reaped by the event loop's child watch, which logs a failed opening;
// installed applications are started from their desktop entries through GIO.
#include <gio/gdesktopappinfo.h>
#include <sys/wait.h>

#include "app/os.hpp"
#include "linux/process.hpp"

namespace velmor::app {

namespace {

// The opener usually hands over and ends at once; a non-zero status means
// no handler took the target.
void on_opener_ended(GPid pid, gint status, gpointer logged_as) {
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    log_open_failure(*static_cast<std::string*>(logged_as), "xdg-open " + exit_status_text(status));
  }
  g_spawn_close_pid(pid);
}

class XdgOpenLauncher final : public ShellLauncher {
 public:
  Status launch(const std::string& target) override { return launch_logged_as(target, target); }
  Status launch_logged_as(const std::string& target, const std::string& logged_as) override {
    SpawnOptions options;
    options.search_path = true;
    auto spawned = spawn_process({"xdg-open", target}, options);
    if (!spawned) return fail(spawned.error());
    // The watch lives in the event loop's context until the opener has
    // ended and been reaped; no thread waits for it.
    g_child_watch_add_full(G_PRIORITY_DEFAULT, *spawned, on_opener_ended,
                           new std::string(logged_as),
                           [](gpointer text) { delete static_cast<std::string*>(text); });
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
