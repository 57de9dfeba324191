// The windows that stage and floater work drive: the stage windows, the
// floating recorder and the main window's focus. In the program these are
// the framework's windows; a test registers its own recording stand-in as a
// managed state of the application.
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
// exist it does nothing and queries answer nothing.
class ScreenWindows {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage::ScreenWindows";
  virtual ~ScreenWindows() = default;

  // Builds a window; fails with the framework's text.
  virtual Status build(const framework::WindowBuilder& builder) = 0;
  virtual bool exists(const std::string& label) = 0;
  // The URL of the committed page.
  virtual std::optional<std::string> url(const std::string& label) = 0;
  virtual void navigate(const std::string& label, const std::string& url) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void set_focus(const std::string& label) = 0;
  // Asks the window to close, as its close button does.
  virtual void close(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  virtual void set_fullscreen(const std::string& label, bool on) = 0;
  virtual void set_always_on_top(const std::string& label, bool on) = 0;
  virtual void set_position(const std::string& label, framework::LogicalPosition position) = 0;
  virtual void set_size(const std::string& label, framework::LogicalSize size) = 0;
  // Nothing when there is no such window.
  virtual std::optional<bool> is_focused(const std::string& label) = 0;
  virtual std::optional<bool> is_visible(const std::string& label) = 0;
  // The monitor the window is on.
  virtual std::optional<framework::Monitor> current_monitor(const std::string& label) = 0;
};

// The windows of `app`: the managed ScreenWindows when one is registered,
// else the framework's.
std::shared_ptr<ScreenWindows> screen_windows(const framework::AppHandle& app);

}  // namespace velmor::app
