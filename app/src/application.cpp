#include "app/application.hpp"

#include <memory>

#include "app/agenda_state.hpp"
#include "app/commands/registry.hpp"
#include "app/context/assets.hpp"
#include "app/context/config.hpp"
#include "app/downloads.hpp"
#include "app/feed.hpp"
#include "app/health.hpp"
#include "app/logging.hpp"
#include "app/notes_ready.hpp"
#include "app/recording.hpp"
#include "app/sampler.hpp"
#include "app/setup/main_window.hpp"
#include "app/setup/setup.hpp"
#include "app/stages.hpp"
#include "app/state.hpp"
#include "app/update_state.hpp"
#include "framework/page_api.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

template <class T>
void manage(framework::Builder& builder) {
  builder.manage(std::make_shared<T>());
}

// Until the tray can bring it back, a closed main window would leave a
// program the member cannot reach: closing it ends the program.
void on_window_event(framework::AppHandle app, const framework::Window& window,
                     const framework::WindowEvent& event) {
  if (event.kind == framework::WindowEventKind::Destroyed && window.label() == kMainWindowLabel) {
    log::info(kLogTargetLogging, "the main window was closed; exiting");
    app.exit(0);
  }
}

}  // namespace

framework::Context framework_context(const context::AppContext& ctx,
                                     std::string_view platform_domain) {
  framework::Context out;
  out.identifier = ctx.config.identity.identifier;
  out.product_name = ctx.config.identity.product_name;
  out.version = ctx.config.identity.version;
  out.authority = ctx.authority_check();
  out.page_admission = ctx.page_admission();
  out.assets = [](std::string_view path) -> std::optional<framework::Asset> {
    auto served = context::serve_embedded_asset(path);
    if (!served) {
      log::error(kLogTargetWebView, "embedded asset unreadable",
                 {log::f("path", path), log::f("error", served.error().text)});
      return std::nullopt;
    }
    return framework::Asset{std::move(served->content_type), std::move(served->body)};
  };
  out.page_api_scripts = ctx.page_api_scripts(framework::page_api_script());
  // Other origins never get the page API (the authority refuses them too).
  out.page_api_urls = {context::platform_origin_pattern(platform_domain),
                       context::platform_subdomain_pattern(platform_domain)};
  if (ctx.default_window_icon) {
    out.default_window_icon =
        framework::WindowIcon{ctx.default_window_icon->rgba, ctx.default_window_icon->width,
                              ctx.default_window_icon->height};
  }
  return out;
}

framework::Builder application_builder() {
  framework::Builder builder;
  // The plug-ins come first, in this order: single instance, deep links,
  // window state ("main" and "recorder" only), global shortcuts, launch at
  // login. They join the builder here as they are built.
  manage<AppState>(builder);
  manage<AgendaState>(builder);
  manage<UpdateState>(builder);
  manage<Health>(builder);
  manage<NotesReady>(builder);
  manage<Downloads>(builder);
  manage<Sampler>(builder);
  manage<Stages>(builder);
  manage<Feed>(builder);
  manage<RecordingNeighbours>(builder);
  // Then the plug-ins for system notifications, the clipboard and updates.
  builder.invoke_handler(commands::make_invoke_handler(commands::build_command_registry()));
  builder.on_window_event(on_window_event);
  // The menu-event handler joins with the tray.
  builder.setup([](framework::AppHandle app) { return setup_app(std::move(app)); });
  return builder;
}

int run_application() {
  framework::Builder builder = application_builder();
  context::AppContext context = context::create_app_context_on_context_thread();
  auto app =
      std::move(builder).build(framework_context(context, context::builtin_platform_domain()));
  if (!app) panic("error while building Velmor: " + app.error().text);
  return app->run();
}

}  // namespace velmor::app
