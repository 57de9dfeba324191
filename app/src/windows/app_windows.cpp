/*
 * Offers window operations by label, so callers need not hold window objects. FrameworkWindows
 * looks the label up afresh for each operation except build and forwards to the window found; for
 * a missing window, commands do nothing and queries return an empty value or false. app_windows
 * hands out this implementation unless an AppWindows has been registered with the application.
 */
#include "app/windows/app_windows.hpp"

namespace velmor::app {

namespace {

class FrameworkWindows final : public AppWindows {
 public:
  explicit FrameworkWindows(framework::AppHandle app) : app_(std::move(app)) {}

  bool exists(const std::string& label) override { return app_.window(label).has_value(); }
  std::optional<std::string> url(const std::string& label) override {
    auto w = app_.window(label);
    return w ? w->url() : std::nullopt;
  }
  void navigate(const std::string& label, const std::string& url) override {
    if (auto w = app_.window(label)) w->navigate(url);
  }
  void reload(const std::string& label) override {
    if (auto w = app_.window(label)) w->reload();
  }
  bool eval(const std::string& label, const std::string& script) override {
    auto w = app_.window(label);
    // False stands for a missing window as well as for an eval that itself returned false.
    return w && w->eval(script);
  }
  void show(const std::string& label) override {
    if (auto w = app_.window(label)) w->show();
  }
  void hide(const std::string& label) override {
    if (auto w = app_.window(label)) w->hide();
  }
  void unminimize(const std::string& label) override {
    if (auto w = app_.window(label)) w->unminimize();
  }
  void set_focus(const std::string& label) override {
    if (auto w = app_.window(label)) w->set_focus();
  }
  Status build(const framework::WindowBuilder& builder) override {
    // Only success or the error text is passed on. The created window is not kept here; later
    // calls reach it by its label.
    auto window = builder.build(app_);
    if (!window) return fail(window.error().text);
    return {};
  }
  void close(const std::string& label) override {
    if (auto w = app_.window(label)) w->close();
  }
  void destroy(const std::string& label) override {
    if (auto w = app_.window(label)) w->destroy();
  }
  void set_fullscreen(const std::string& label, bool on) override {
    if (auto w = app_.window(label)) w->set_fullscreen(on);
  }
  void set_always_on_top(const std::string& label, bool on) override {
    if (auto w = app_.window(label)) w->set_always_on_top(on);
  }
  void set_position(const std::string& label, framework::LogicalPosition position) override {
    if (auto w = app_.window(label)) w->set_position(position);
  }
  void set_size(const std::string& label, framework::LogicalSize size) override {
    if (auto w = app_.window(label)) w->set_size(size);
  }
  void set_bounds(const std::string& label, framework::LogicalPosition position,
                  framework::LogicalSize size, framework::PositionAnchor anchor) override {
    if (auto w = app_.window(label)) w->set_bounds(position, size, anchor);
  }
  std::optional<bool> is_focused(const std::string& label) override {
    auto w = app_.window(label);
    // Empty means no such window, which is different from a window without focus.
    if (!w) return std::nullopt;
    return w->is_focused();
  }
  std::optional<bool> is_visible(const std::string& label) override {
    auto w = app_.window(label);
    // The caller chooses what a missing answer means: the automatic install checks exists first
    // and reads an empty value as visible.
    if (!w) return std::nullopt;
    return w->is_visible();
  }
  std::optional<framework::Monitor> current_monitor(const std::string& label) override {
    auto w = app_.window(label);
    return w ? w->current_monitor() : std::nullopt;
  }

 private:
  framework::AppHandle app_;
};

}  // namespace

std::shared_ptr<AppWindows> app_windows(const framework::AppHandle& app) {
  // A registered instance is shared by all callers. Otherwise each call makes a new object, which
  // costs little because it holds just the application handle.
  if (app.try_state<AppWindows>()) return app.states().shared_state<AppWindows>();
  return std::make_shared<FrameworkWindows>(app);
}

}  // namespace velmor::app
