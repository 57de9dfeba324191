// The downloads of the main window's pages: every download goes ahead, the
// page hears when one starts and how it ended, and the user sees a short
// notice at its end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

inline constexpr std::string_view kDownloadEvent = "velmor://download";
inline constexpr std::string_view kDownloadsLogTarget = "velmor_desktop::downloads";

struct Downloads {
  static constexpr std::string_view kRegistryName = "velmor_desktop::downloads::Downloads";
  // The destinations of the downloads in progress, oldest first.
  Mutex<std::vector<std::string>> in_progress;
};

// The main window's download handler (main thread). Always answers true and
// never changes the destination. At the end, the notice is a toast in the
// page when the main window has the focus, else a system notification.
bool on_download_event(const framework::AppHandle& app, framework::DownloadEvent& event);

}  // namespace velmor::app
