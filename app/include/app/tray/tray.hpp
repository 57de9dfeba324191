// The tray icon "velmor": created by the setup hook, rebuilt from the shared
// state by refresh_tray, its title kept current by the tray refresher.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/periodic_loop.hpp"
#include "app/state.hpp"
#include "framework/app.hpp"
#include "framework/plugins/tray.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::app::tray {

inline constexpr std::string_view kTrayId = "velmor";
inline constexpr std::string_view kTrayTooltip = "Velmor";
inline constexpr std::chrono::seconds kRefreshTick{1};
// Every this many ticks the refresher rebuilds more than the running time.
inline constexpr unsigned kFullRefreshTicks = 15;

// Rebuilds visibility, menu, picture and title of the icon; nothing when
// there is no icon.
void refresh_tray(const framework::AppHandle& app, Clock& clock = system_clock());

framework::TrayMenu build_tray_menu(const framework::AppHandle& app, Clock& clock = system_clock());
// The picture for the current state, recoloured to the tray's yellow.
const framework::TrayPicture& tray_icon_image(const framework::AppHandle& app);
std::string tray_title_text(const framework::AppHandle& app, Clock& clock = system_clock());
// The running recording's time ("0:59", "1:00:00"), or nothing while idle.
std::optional<std::string> recording_elapsed_text(AppState& state, Clock& clock = system_clock());

// The refresher thread: every second it sets the title while a recording
// runs and refreshes the whole tray every 15th second; while idle it only
// sets the title, every 15th second. Stopped and joined when destroyed.
class TrayRefresher {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::tray::TrayRefresher";

  static Result<std::shared_ptr<TrayRefresher>> start(const framework::AppHandle& app,
                                                      Clock& clock = system_clock());

  // How many ticks have run (for tests).
  unsigned ticks() const { return ticks_.load(); }

 private:
  TrayRefresher() = default;
  void tick(const framework::AppHandle& app, Clock& clock);

  std::atomic<unsigned> ticks_{0};
  // Last: stopped and joined before the counter goes.
  PeriodicLoop loop_;
};

// Setup step: creates the icon with its menu and picture, starts the
// refresher (kept by the application) and refreshes the tray once. Fails
// when the icon cannot be created.
Status install_tray(const framework::AppHandle& app, Clock& clock = system_clock());

}  // namespace velmor::app::tray
