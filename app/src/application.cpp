#include "app/application.hpp"

#include <memory>

#include "app/actions/global_shortcuts.hpp"
#include "app/actions/menu_actions.hpp"
#include "app/agenda_state.hpp"
#include "app/commands/registry.hpp"
#include "app/context/assets.hpp"
#include "app/context/config.hpp"
#include "app/downloads.hpp"
#include "app/feed.hpp"
#include "app/health.hpp"
#include "app/logging.hpp"
#include "app/notes_ready.hpp"
#include "app/product.hpp"
#include "app/recording.hpp"
#include "app/recovery/note_end.hpp"
#include "app/recovery/window_events.hpp"
#include "app/sampler.hpp"
#include "app/setup/main_window.hpp"
#include "app/setup/setup.hpp"
#include "app/stages.hpp"
#include "app/state.hpp"
#include "app/update_state.hpp"
#include "framework/page_api.hpp"
#include "framework/plugins/autostart.hpp"
#include "framework/plugins/clipboard.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/plugins/notification.hpp"
#include "framework/plugins/tray.hpp"
#include "framework/plugins/window_state.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

template <class T>
void manage(framework::Builder& builder) {
  builder.manage(std::make_shared<T>());
}

// Only these two windows keep their size, position and maximized state.
bool is_app_window_label(const std::string& label) {
  return label == kMainWindowLabel || label == "recorder";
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
  // The single-instance and deep-link plug-ins join here, first, as they are
  // built.
  builder.plugin(
      std::make_shared<framework::WindowStatePlugin>(is_app_window_label, ".window-state.json"));
  builder.plugin(framework::make_x11_global_shortcuts(
      [](framework::AppHandle app, const framework::Shortcut& shortcut,
         framework::ShortcutState state) { on_global_shortcut(app, shortcut, state); }));
  builder.plugin(framework::make_xdg_autostart(
      {std::string(kAppIdentifier), std::string(kProductName), {}, {}, framework::process_env}));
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
  manage<NativeStops>(builder);
  builder.plugin(framework::make_libnotify_notifications(std::string(kProductName)));
  builder.plugin(framework::make_gtk_clipboard());
  // The updater plug-in joins here as it is built.
  builder.plugin(
      framework::make_appindicator_tray(framework::runtime_folder(std::string(kAppIdentifier))));
  builder.invoke_handler(commands::make_invoke_handler(commands::build_command_registry()));
  builder.on_window_event(
      [](framework::AppHandle app, const framework::Window& window,
         const framework::WindowEvent& event) { on_window_event(app, window, event); });
  builder.on_menu_event(
      [](framework::AppHandle app, const std::string& id) { on_app_menu_event(app, id); });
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
