// Assembling and running the application once logging is up.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/app_context.hpp"
#include "framework/app.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/termination_signals.hpp"

namespace velmor::app {

// SIGTERM, SIGINT and SIGHUP (a session that logs out, a terminal that
// closes), caught from the moment this is made until the process ends. Each
// takes the road of the tray's Quit through the event loop of the
// application it is given: a running note is ended and its backups closed
// before the program exits with 0. A signal that came before the application
// or before its loop ran quits it as soon as the loop runs. The first signal
// quits; signals that follow while it does, or once an exit has been asked
// for, change nothing.
class QuitOnTerminationSignals {
 public:
  QuitOnTerminationSignals();
  // The signals quit `app` from now on.
  void attach(const framework::AppHandle& app);

 private:
  struct Target;
  std::shared_ptr<Target> target_;
  framework::TerminationSignals signals_;
};

// Hands `arguments` (the program's own) to a running instance and answers 0
// when there is one. Otherwise registers the plug-ins, managed states and
// handlers in their fixed order, builds the application context on its own
// thread, builds the application, hands it to `signals` and runs the event
// loop. Answers the process's exit status.
int run_application(const std::vector<std::string>& arguments, QuitOnTerminationSignals& signals);

// The builder with everything registered in start-up order: the managed
// states, the page command dispatcher, the window and menu handlers and the
// setup hook.
// `arguments` are the program's own (a link among them is a launch link);
// `instance`, when given, is the claimed single instance.
framework::Builder application_builder(
    const std::vector<std::string>& arguments = {},
    std::shared_ptr<framework::SingleInstancePlugin> instance = nullptr);

// What the framework takes from the application context: identity, the
// command authority, the embedded assets, the page-API scripts (installed in
// the local pages and in the HTTPS pages of `platform_domain` and its
// subdomains only) and the default window icon.
framework::Context framework_context(const context::AppContext& context,
                                     std::string_view platform_domain);

}  // namespace velmor::app
