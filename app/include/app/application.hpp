// Assembling and running the application once logging is up.
#pragma once

namespace velmor::app {

// Registers the plug-ins, managed states and handlers in their fixed order,
// builds the application context on its own thread, builds the application and
// runs the event loop. Answers the process's exit status.
int run_application();

}  // namespace velmor::app
