#include <glib.h>

#include <algorithm>
#include <filesystem>

#include "app/downloads.hpp"
#include "app/setup/main_window.hpp"
#include "app/state.hpp"
#include "app/ui_text.hpp"
#include "app/windows/app_windows.hpp"
#include "framework/json.hpp"
#include "framework/plugins/notification.hpp"
#include "system/url.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace velmor::app {

namespace {

const std::string kMain(kMainWindowLabel);

void emit_download_event(const framework::AppHandle& app, framework::Json payload) {
  app.emit_to(kMain, std::string(kDownloadEvent), std::move(payload));
}

std::string host_of(const std::string& url) {
  auto parsed = system::Url::parse(url);
  return parsed ? parsed->host() : std::string();
}

// Takes the entry a finished download belongs to: the one with its path, else
// the oldest.
std::optional<std::string> take_entry(Downloads& downloads,
                                      const std::optional<std::string>& path) {
  auto list = downloads.in_progress.lock();
  if (list->empty()) return std::nullopt;
  auto it = list->begin();
  if (path) {
    if (auto same = std::find(list->begin(), list->end(), *path); same != list->end()) it = same;
  }
  std::string entry = std::move(*it);
  list->erase(it);
  return entry;
}

std::string file_name_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void requested(const framework::AppHandle& app, const framework::DownloadEvent& event) {
  const std::string destination = event.path.value_or("");
  log::info(kDownloadsLogTarget, "[download] " + host_of(event.url) + " -> " + destination);
  app.state<Downloads>().in_progress.lock()->push_back(destination);
  emit_download_event(app, framework::Json{{"state", "started"}});
}

void finished(const framework::AppHandle& app, const framework::DownloadEvent& event) {
  auto entry = take_entry(app.state<Downloads>(), event.path);
  if (!entry) return;
  // Only the web view knows whether the download completed: a file at the
  // destination may be an older one or a part, so a failed download is
  // reported as failed whatever lies there.
  const bool saved = event.success;
  log::info(kDownloadsLogTarget, std::string("[download] finished, saved: ") +
                                     (saved ? "true" : "false") + " (reported " +
                                     (event.success ? "true" : "false") + ")");
  emit_download_event(app, framework::Json{{"state", "finished"}, {"saved", saved}});

  const std::string language = current_language(app.state<AppState>());
  const std::string text =
      std::string(ui_text(language, saved ? "download_done" : "download_failed"));
  const std::string name = file_name_of(*entry);
  // The page gets the name as it is and sets it in its own toast.
  auto windows = app_windows(app);
  if (windows->exists(kMain) && windows->is_focused(kMain).value_or(false)) {
    const std::string message = framework::to_json_text(framework::Json(text + ": " + name));
    if (windows->eval(kMain, "window.showToast && window.showToast(" + message + ", \"" +
                                 (saved ? "success" : "error") + "\")")) {
      return;
    }
  }
  auto* notifications = app.plugin<framework::NotificationPlugin>();
  // The desktop's notification server shows the name on a line of its own;
  // without its bidirectional controls it shows under its real name
  // ("invoice\u202Efdp.scr" would read "invoicercs.pdf").
  Status shown = notifications ? notifications->show(text, without_bidi_controls(name))
                               : Status(fail("no notification facility"));
  if (!shown) {
    log::warn(kDownloadsLogTarget, "[download] notification: " + shown.error().text);
  }
}

}  // namespace

bool on_download_event(const framework::AppHandle& app, framework::DownloadEvent& event) {
  if (event.kind == framework::DownloadEvent::Kind::Requested) {
    requested(app, event);
  } else {
    finished(app, event);
  }
  return true;
}

}  // namespace velmor::app
