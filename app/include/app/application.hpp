// Assembling and running the application once logging is up.
#pragma once

#include <string_view>

#include "app/context/app_context.hpp"
#include "framework/app.hpp"

namespace velmor::app {

// Registers the plug-ins, managed states and handlers in their fixed order,
// builds the application context on its own thread, builds the application and
// runs the event loop. Answers the process's exit status.
int run_application();

// The builder with everything registered in start-up order: the managed
// states, the page command dispatcher, the window and menu handlers and the
// setup hook.
framework::Builder application_builder();

// What the framework takes from the application context: identity, the
// command authority, the embedded assets, the page-API scripts (installed in
// the local pages and in the HTTPS pages of `platform_domain` and its
// subdomains only) and the default window icon.
framework::Context framework_context(const context::AppContext& context,
                                     std::string_view platform_domain);

}  // namespace velmor::app
