/*
 * Puts the application together and runs it from the start arguments to the exit status.
 * run_application first claims the single instance, then gathers plugins, shared state and
 * handlers in a builder, builds it with the framework context, attaches the termination signals
 * and enters the main loop. Signals that arrive before the application exists are remembered in a
 * target shared with the signal callback and replayed on attaching.
 */
#include "app/application.hpp"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "app/actions/global_shortcuts.hpp"
#include "app/actions/menu_actions.hpp"
#include "app/actions/page_actions.hpp"
#include "app/actions/platform_navigation.hpp"
#include "app/agenda_state.hpp"
#include "app/cards/update_cards.hpp"
#include "app/commands/registry.hpp"
#include "app/context/assets.hpp"
#include "app/context/config.hpp"
#include "app/downloads.hpp"
#include "app/feed.hpp"
#include "app/health.hpp"
#include "app/links/sign_in_links.hpp"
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
#include "app/updater/update_flow.hpp"
#include "framework/page_api.hpp"
#include "framework/plugins/autostart.hpp"
#include "framework/plugins/clipboard.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/plugins/notification.hpp"
#include "framework/plugins/tray.hpp"
#include "framework/plugins/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "system/user_dirs.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

// Default-constructs the one shared T that other code later fetches by its type through the
// application handle.
template <class T>
void manage(framework::Builder& builder) {
  builder.manage(std::make_shared<T>());
}

// A link among the start arguments becomes the plugin's current link before the application is
// built; without one, nothing is set.
std::shared_ptr<framework::DeepLinkPlugin> deep_links(const std::vector<std::string>& arguments) {
  auto plugin = framework::make_xdg_deep_links({std::string(kAppIdentifier),
                                                std::string(kProductName),
                                                {std::string(context::kDeepLinkScheme)},
                                                {},
                                                system::process_env});
  // The desktop starts the program with a link as its one argument.
  if (auto link = plugin->link_in_arguments(arguments)) plugin->set_current({*link});
  return plugin;
}

// Updates replace the folder the program runs from and restart the program
// in it, only when that folder is the program's own installation (the
// updater refuses any other, e.g. ~/bin or a build folder); packages are
// downloaded to the application-data folder.
std::shared_ptr<framework::UpdaterPlugin> updater() {
  framework::UpdaterConfig config;
  config.public_key = context::build_config().updater_public_key();
  config.current_version = std::string(kVersion);
  config.max_package_bytes = context::builtin_update_max_bytes();
  std::error_code ec;
  // On Linux this link names the running executable, however it was started and whatever the
  // working folder is. If it cannot be read, install_dir and program_name keep their defaults.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    config.install_dir = exe.parent_path();
    config.program_name = exe.filename().string();
  }
  if (auto data = system::resolve_user_dir(system::UserDir::Config, std::string(kAppIdentifier),
                                           system::process_env, system::account_home_dir())) {
    config.download_dir = *data;
  }
  return framework::make_curl_updater(std::move(config));
}

// Uses the error-code overload, so a working folder that has been deleted gives an empty string
// instead of an exception.
std::string working_folder() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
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
  // The framework is told only that there is no asset; the reason for a failure goes to the log,
  // as the return type has no room for it.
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
  // The icon is optional: without one the context keeps its default, and no pixels are read.
  if (ctx.default_window_icon) {
    out.default_window_icon =
        framework::WindowIcon{ctx.default_window_icon->rgba, ctx.default_window_icon->width,
                              ctx.default_window_icon->height};
  }
  return out;
}

// Only registers things; nothing here needs a running application. A null instance is accepted and
// simply leaves out the single-instance plugin.
framework::Builder application_builder(const std::vector<std::string>& arguments,
                                       std::shared_ptr<framework::SingleInstancePlugin> instance) {
  framework::Builder builder;
  if (instance) builder.plugin(std::move(instance));
  builder.plugin(deep_links(arguments));
  builder.plugin(
      std::make_shared<framework::WindowStatePlugin>(is_app_window_label, ".window-state.json"));
  builder.plugin(framework::make_x11_global_shortcuts(
      [](framework::AppHandle app, const framework::Shortcut& shortcut,
         framework::ShortcutState state) { on_global_shortcut(app, shortcut, state); }));
  builder.plugin(framework::make_xdg_autostart(
      {std::string(kAppIdentifier), std::string(kProductName), {}, {}, system::process_env}));
  // The handlers registered below are given an application handle and no state of their own, so
  // what they share must be managed here. The card code, for one, fetches AppState and AgendaState
  // from the handle.
  manage<AppState>(builder);
  manage<AgendaState>(builder);
  manage<UpdateState>(builder);
  // Registered as the ready-made object this call returns, so it does not go through the
  // default-constructing helper.
  builder.manage(update_card_actions());
  manage<Health>(builder);
  manage<NotesReady>(builder);
  manage<Downloads>(builder);
  manage<SignInState>(builder);
  manage<Sampler>(builder);
  manage<Stages>(builder);
  manage<Feed>(builder);
  manage<RecordingNeighbours>(builder);
  manage<NativeStops>(builder);
  builder.plugin(framework::make_libnotify_notifications(std::string(kProductName)));
  builder.plugin(framework::make_gtk_clipboard());
  builder.plugin(updater());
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

// Held by shared pointer from both the owner and the signal callback, so it outlives whichever
// goes first. Until app is set a signal is only remembered; afterwards it becomes a quit.
struct QuitOnTerminationSignals::Target {
  // Weak, so that watching for signals does not keep the application alive after it has shut down.
  std::optional<framework::WeakAppHandle> app;
  int early = 0;  // the first signal that came before the application
  bool quitting = false;

  void on_signal(int signal) {
    if (!app) {
      // Zero means none, as no signal has that number. If 15 and then 2 arrive before the
      // application, early stays 15.
      if (!early) early = signal;
      return;
    }
    const framework::AppHandle handle = app->lock();
    // A signal does nothing once the application is gone, a quit has begun here, or an exit was
    // requested in another way. Repeated signals therefore start one quit.
    if (!handle || quitting || handle.requested_exit()) return;
    // Set before quit_app, so that a signal handled while the quit is under way returns at the
    // check above.
    quitting = true;
    // The library gives the name without its prefix, "TERM" for SIGTERM, and null for an unknown
    // number, which is logged as "SIG?".
    const char* name = sigabbrev_np(signal);
    log::info(kLogTargetSystem, "asked to quit by a signal",
              {log::f("signal", std::string("SIG") + (name ? name : "?"))});
    quit_app(handle);
  }
};

// The callback captures a copy of target_, so target_ has to be initialised before signals_.
QuitOnTerminationSignals::QuitOnTerminationSignals()
    : target_(std::make_shared<Target>()),
      signals_([target = target_](int signal) { target->on_signal(signal); }) {}

void QuitOnTerminationSignals::attach(const framework::AppHandle& app) {
  target_->app = framework::WeakAppHandle(app);
  // Taking the early signal out with exchange replays it once: 15 is read, 0 is left behind, and
  // on_signal(15) is queued. app is set just before, or the replay would only be remembered again.
  if (const int signal = std::exchange(target_->early, 0)) {
    app.run_on_main_thread([target = target_, signal] { target->on_signal(signal); });
  }
}

// Returns 0 when a running instance took over the arguments, otherwise the status of the main
// loop.
int run_application(const std::vector<std::string>& arguments, QuitOnTerminationSignals& signals) {
  auto instance = framework::make_unix_socket_instance(
      framework::instance_folder(std::string(kAppIdentifier)),
      [](framework::AppHandle app, std::vector<std::string> args, std::string) {
        on_second_instance(app, args);
      });
  // Claimed before the builder and the context are made, so a start that is handed over builds
  // neither.
  auto claim = instance->claim(arguments, working_folder());
  if (claim && *claim == framework::SingleInstancePlugin::Claim::HandedOver) {
    log::info(kLogTargetLogging, "Velmor is already running; its window was shown");
    return 0;
  }
  if (!claim) {
    // Without the instance socket this start cannot reach a running one, nor
    // be reached: it runs on its own.
    log::warn(kLogTargetLogging, "single instance unavailable",
              {log::f("error", claim.error().text)});
  }
  // The instance moves into the builder here and the local pointer is null afterwards, so claiming
  // has to come first.
  framework::Builder builder = application_builder(arguments, std::move(instance));
  context::AppContext context = context::create_app_context_on_context_thread();
  int status = 0;
  {
    // The inner block destroys the application before the wait for late threads below. The context
    // is declared outside it and so outlives the application.
    auto app =
        std::move(builder).build(framework_context(context, context::builtin_platform_domain()));
    if (!app) panic("error while building Velmor: " + app.error().text);
    // run() returns only when the application ends, so attaching after it would leave signals
    // remembered but not acted on.
    signals.attach(app->handle());
    status = app->run();
    // Comes after the loop but inside the block, because it needs the handle of an application
    // that still exists.
    end_recording_at_exit(app->handle());
  }
  // The application has shut down: its own threads and its runtime's are
  // joined, or handed to the keeper that this waits for.
  wait_for_late_threads();
  return status;
}

}  // namespace velmor::app
