// Windows with one web view each, known by label.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "util/result.hpp"

namespace velmor::framework {

class AppHandle;

namespace detail {
struct AppCore;
struct WebviewCore;
}  // namespace detail

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  unsigned width = 0;
  unsigned height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A display, in physical pixels.
struct Monitor {
  std::optional<std::string> name;  // the output's connector name, e.g. "HDMI-1"
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// The corner of a window's frame that a position places. TopLeft: the
// position is the frame's top-left corner. BottomRight: the frame's
// bottom-right corner goes where the bottom-right corner of the content
// would be with the content's top-left at the position, so a window kept off
// a display's bottom and right edges keeps that distance whatever frame the
// window manager draws around it.
enum class PositionAnchor { TopLeft, BottomRight };

// What a web view's content is.
struct WebviewUrl {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::string value;  // a path of the embedded assets, or an absolute URL

  static WebviewUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
  static WebviewUrl remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

struct DownloadEvent {
  enum class Kind { Requested, Finished } kind = Kind::Requested;
  std::string url;
  // Requested: where to save it (the handler may set it; unset: the user's
  // downloads folder). Finished: where it was saved.
  std::optional<std::string> path;
  bool success = false;  // Finished: whether the file was saved
};

// Answers whether a navigation of the web view to `url` may go ahead.
using NavigationHandler = std::function<bool(const std::string& url)>;
// A page asked for a new window showing `url`; the framework never opens one.
using NewWindowHandler = std::function<void(const std::string& url)>;
// Answers whether a download may proceed (asked for Requested only; the
// answer to Finished is ignored).
using DownloadHandler = std::function<bool(DownloadEvent& event)>;

struct WindowOptions {
  std::string label;
  WebviewUrl url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  PositionAnchor position_anchor = PositionAnchor::TopLeft;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool minimizable = true;
  bool maximizable = true;
  bool visible = true;
  bool focused = true;
  bool skip_taskbar = false;
  std::optional<std::string> user_agent;
  std::vector<std::string> initialization_scripts;  // top frame, document start, in order
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
};

class WindowBuilder {
 public:
  WindowBuilder(std::string label, WebviewUrl url);

  WindowBuilder& title(std::string t);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& position(double x, double y, PositionAnchor anchor = PositionAnchor::TopLeft);
  WindowBuilder& resizable(bool on);
  WindowBuilder& decorations(bool on);
  WindowBuilder& always_on_top(bool on);
  WindowBuilder& minimizable(bool on);
  WindowBuilder& maximizable(bool on);
  WindowBuilder& visible(bool on);
  WindowBuilder& focused(bool on);
  WindowBuilder& skip_taskbar(bool on);
  WindowBuilder& user_agent(std::string ua);
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& on_navigation(NavigationHandler h);
  WindowBuilder& on_new_window(NewWindowHandler h);
  WindowBuilder& on_download(DownloadHandler h);

  // Builds the window; from a thread other than the main thread the work is
  // handed to the main thread and waited for. Fails when the label is taken
  // or the URL is not absolute.
  Result<class Window> build(const AppHandle& app) const;

  const WindowOptions& options() const { return options_; }

 private:
  WindowOptions options_;
};

// A handle to a window by label. Every operation may be called from any
// thread: actions are handed to the main thread without waiting, queries wait
// for it. Operations on a window that is gone do nothing (queries answer
// nothing or false).
class Window {
 public:
  Window() = default;
  Window(std::shared_ptr<detail::AppCore> app, std::string label);
  // The window `label` of the application, whether or not it exists now.
  Window(const AppHandle& app, std::string label);

  const std::string& label() const { return label_; }
  bool exists() const;

  // The URL of the committed page (for the local assets, the local URL).
  std::optional<std::string> url() const;
  void navigate(const std::string& url) const;
  void reload() const;

  void show() const;
  void hide() const;
  void unminimize() const;
  void set_focus() const;
  // Asks to close, as the user's close button does (window-event handlers may
  // refuse it).
  void close() const;
  // Destroys the window without asking.
  void destroy() const;
  void set_fullscreen(bool on) const;
  void set_always_on_top(bool on) const;
  void set_position(LogicalPosition p) const;
  void set_size(LogicalSize s) const;
  // Gives the content `size` and places the window at `p` as `anchor`
  // says, in one request to the window manager.
  void set_bounds(LogicalPosition p, LogicalSize size, PositionAnchor anchor) const;
  void set_title(const std::string& title) const;
  void maximize() const;
  void unmaximize() const;

  bool is_focused() const;
  bool is_visible() const;
  bool is_minimized() const;
  bool is_maximized() const;
  bool is_fullscreen() const;
  std::optional<PhysicalPosition> outer_position() const;
  std::optional<PhysicalSize> inner_size() const;
  std::optional<double> scale_factor() const;
  std::optional<Monitor> current_monitor() const;

  // Sends an event to this window's pages.
  void emit(const std::string& event, Json payload) const;

  // Runs `script` as the body of an async function in the page and hands its
  // JSON result (or the error text) to `done` on the main thread.
  void eval_async(const std::string& script, std::function<void(Result<Json>)> done) const;
  // Runs `script` in the page without waiting for it. Answers whether the
  // script was handed to the page: false when the window or its web view is
  // gone or the application has closed (what the script then does is not
  // known here).
  bool eval(const std::string& script) const;

 private:
  std::shared_ptr<detail::AppCore> app_;
  std::string label_;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Moved, Resized };

struct WindowEvent {
  explicit WindowEvent(WindowEventKind k) : kind(k) {}

  WindowEventKind kind;
  bool focused = false;       // Focused
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized

  // CloseRequested: keeps the window open.
  void prevent_close() const { *close_prevented_ = true; }
  bool close_prevented() const { return *close_prevented_; }

 private:
  std::shared_ptr<bool> close_prevented_ = std::make_shared<bool>(false);
};

}  // namespace velmor::framework
