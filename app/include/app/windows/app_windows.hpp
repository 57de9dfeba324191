// The program's windows, by label, as its subsystems drive them: build,
// show, hide, focus, navigate, reload, run a script, read the shown URL,
// place and close them. In the program these are the framework's windows; a
// test registers its own recording stand-in as a managed state of the
// application.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "util/result.hpp"

namespace velmor::app {

// Every operation may be called from any thread; on a window that does not
// exist it does nothing (queries answer nothing or false).
class AppWindows {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::windows::AppWindows";
  virtual ~AppWindows() = default;

  virtual bool exists(const std::string& label) = 0;
  // The URL of the page the window shows.
  virtual std::optional<std::string> url(const std::string& label) = 0;
  virtual void navigate(const std::string& label, const std::string& url) = 0;
  virtual void reload(const std::string& label) = 0;
  // Runs a script in the window's page without waiting for it; answers
  // whether the script was handed to the page (false: no such window, or its
  // page is gone).
  virtual bool eval(const std::string& label, const std::string& script) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void set_focus(const std::string& label) = 0;

  // Builds a window; fails with the framework's text.
  virtual Status build(const framework::WindowBuilder& builder) = 0;
  // Asks the window to close, as its close button does.
  virtual void close(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  virtual void set_fullscreen(const std::string& label, bool on) = 0;
  virtual void set_always_on_top(const std::string& label, bool on) = 0;
  virtual void set_position(const std::string& label, framework::LogicalPosition position) = 0;
  virtual void set_size(const std::string& label, framework::LogicalSize size) = 0;
  // Sizes the content and places the window in one step, the position read
  // at `anchor`'s corner of the window's frame.
  virtual void set_bounds(const std::string& label, framework::LogicalPosition position,
                          framework::LogicalSize size, framework::PositionAnchor anchor) = 0;
  // Nothing when there is no such window.
  virtual std::optional<bool> is_focused(const std::string& label) = 0;
  virtual std::optional<bool> is_visible(const std::string& label) = 0;
  // The monitor the window is on.
  virtual std::optional<framework::Monitor> current_monitor(const std::string& label) = 0;
};

// The windows of `app`: the managed AppWindows when one is registered, else
// the framework's.
std::shared_ptr<AppWindows> app_windows(const framework::AppHandle& app);

}  // namespace velmor::app
