// Velmor desktop: the program's entry point.
#include <csignal>
#include <cstdio>

#include "app/application.hpp"
#include "app/logging.hpp"
#include "app/permission.hpp"
#include "app/product.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace {

int app_main(int argc, char** argv) {
  using namespace velmor;
  using namespace velmor::app;

  // A closed standard output (a pipe whose reader went away) must not end the
  // program; writes report the error instead.
  std::signal(SIGPIPE, SIG_IGN);

  // The permission probe starts this program with the switch and reads one
  // line; nothing else may run first (no panic log, no logging, no window).
  if (has_permission_status_switch(argc, argv)) {
    std::fwrite(kPermissionStatusLine.data(), 1, kPermissionStatusLine.size(), stdout);
    std::fflush(stdout);
    return 0;
  }

  // Termination signals are caught from here until the process ends: one
  // that comes during the start quits as soon as the event loop runs.
  QuitOnTerminationSignals signals;
  set_main_thread();
  install_panic_hook();
  init_logging();
  log::info(kLogTargetLogging, "Velmor started",
            {log::f("version", kVersion), log::f("os", kOsName), log::f("arch", kArchName)});

  int status = 0;
  run_guarded_or_exit(
      [&] { status = run_application(std::vector<std::string>(argv, argv + argc), signals); });
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return app_main(argc, argv);
}
