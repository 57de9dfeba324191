#include "app/setup/main_window.hpp"

#include "app/actions/platform_navigation.hpp"
#include "app/context/assets.hpp"
#include "app/downloads.hpp"
#include "app/links/sign_in_links.hpp"
#include "app/product.hpp"
#include "app/state.hpp"
#include "framework/json.hpp"

namespace velmor::app {

namespace embedded {
extern const char kAgendaNotesPollerScript[];
extern const std::size_t kAgendaNotesPollerScriptSize;
}  // namespace embedded

namespace {

constexpr std::string_view kWelcomePath = "/desktop/welcome/";
constexpr std::string_view kLaunchPage = "index.html";
constexpr std::string_view kOriginPlaceholder = "__VELMOR_PLATFORM_ORIGIN__";

std::string json_string(std::string_view text) {
  return framework::to_json_text(framework::Json(std::string(text)));
}

}  // namespace

std::string main_window_start_url(AppState& state, const system::EnvLookup& env) {
  system::Url base = platform_base_url(env);
  bool onboarded = false;
  std::optional<std::string> last_path;
  {
    auto settings = lock_part(state.settings, "settings");
    onboarded = settings->onboarded;
    last_path = settings->last_path;
  }
  if (!onboarded) {
    system::Url welcome = base;
    welcome.set_path(std::string(kWelcomePath));
    welcome.set_query("next=" + system::encode_query(base.path()));
    return welcome.to_string();
  }
  if (base.path() != "/" || !last_path || !is_restorable_path(*last_path)) return base.to_string();
  const system::Url root = platform_root(env);
  auto resumed = root.join(*last_path);
  // Whatever the path holds, the page reopened must lie on the platform.
  if (!resumed || !resumed->same_origin(root)) return base.to_string();
  resumed->set_fragment(std::string(kResumeFragment));
  return resumed->to_string();
}

std::vector<std::string> main_window_page_scripts(const std::string& start_url,
                                                  const std::string& language,
                                                  const std::string& platform_origin) {
  std::string poller(embedded::kAgendaNotesPollerScript, embedded::kAgendaNotesPollerScriptSize);
  poller.replace(poller.find(kOriginPlaceholder), kOriginPlaceholder.size(),
                 json_string(platform_origin));
  return {
      "window.__VELMOR_TARGET__ = " + json_string(start_url) + ";",
      "window.__VELMOR_LANG__ = " + json_string(language) + ";",
      std::string(context::error_bar_script()),
      std::move(poller),
  };
}

MainWindowHandlers default_main_window_handlers() {
  MainWindowHandlers handlers;
  handlers.on_navigation = [](const framework::AppHandle& app, const std::string& url) {
    return guard_main_navigation(app, url);
  };
  handlers.on_new_window = [](const std::string& url) { is_openable_link(url); };
  handlers.on_download = [](const framework::AppHandle& app, framework::DownloadEvent& event) {
    return on_download_event(app, event);
  };
  return handlers;
}

Result<framework::Window> build_main_window(const framework::AppHandle& app,
                                            const std::string& start_url,
                                            const std::string& language,
                                            const MainWindowHandlers& handlers,
                                            const system::EnvLookup& env) {
  framework::WindowBuilder builder(std::string(kMainWindowLabel),
                                   framework::WebviewUrl::local(std::string(kLaunchPage)));
  for (auto& script : main_window_page_scripts(start_url, language, platform_root(env).origin())) {
    builder.initialization_script(std::move(script));
  }
  builder.title(std::string(kProductName))
      .inner_size(1280, 840)
      .min_inner_size(900, 600)
      .user_agent(std::string(kMainWindowUserAgent))
      .on_new_window(handlers.on_new_window);
  // The window lives inside the application, so its handlers hold the
  // application weakly.
  const framework::WeakAppHandle weak(app);
  if (handlers.on_navigation) {
    builder.on_navigation([weak, handler = handlers.on_navigation](const std::string& url) {
      const framework::AppHandle live = weak.lock();
      return live ? handler(live, url) : false;
    });
  }
  if (handlers.on_download) {
    builder.on_download([weak, handler = handlers.on_download](framework::DownloadEvent& event) {
      const framework::AppHandle live = weak.lock();
      return live ? handler(live, event) : true;
    });
  }
  return builder.build(app);
}

}  // namespace velmor::app
