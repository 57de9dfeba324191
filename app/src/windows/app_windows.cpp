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
  void eval(const std::string& label, const std::string& script) override {
    if (auto w = app_.window(label)) w->eval(script);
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
  std::optional<bool> is_focused(const std::string& label) override {
    auto w = app_.window(label);
    return w ? std::optional(w->is_focused()) : std::nullopt;
  }
  std::optional<bool> is_visible(const std::string& label) override {
    auto w = app_.window(label);
    return w ? std::optional(w->is_visible()) : std::nullopt;
  }

 private:
  framework::AppHandle app_;
};

}  // namespace

std::shared_ptr<AppWindows> app_windows(const framework::AppHandle& app) {
  if (app.try_state<AppWindows>()) return app.states().shared_state<AppWindows>();
  return std::make_shared<FrameworkWindows>(app);
}

}  // namespace velmor::app
