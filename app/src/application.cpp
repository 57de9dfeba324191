#include "app/application.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/agenda_state.hpp"
#include "app/downloads.hpp"
#include "app/feed.hpp"
#include "app/health.hpp"
#include "app/logging.hpp"
#include "app/notes_ready.hpp"
#include "app/sampler.hpp"
#include "app/stages.hpp"
#include "app/state.hpp"
#include "app/update_state.hpp"
#include "framework/state.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

// The context needs a deep stack to build; the main thread keeps its default.
constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

struct Registration {
  std::string_view what;
  std::function<void()> apply;
};

template <class T>
std::function<void()> manage(framework::StateRegistry& states) {
  return [&states] { states.manage(std::make_shared<T>()); };
}

}  // namespace

int run_application() {
  framework::StateRegistry states;
  auto seam = [] {};

  // What the application builder receives, in exactly this order. The
  // plug-ins and handlers are seams until the window layer provides them.
  const std::vector<Registration> registrations{
      {"single-instance plug-in", seam},
      {"deep-link plug-in", seam},
      {"window-state plug-in (\"main\" and \"recorder\" only)", seam},
      {"global-shortcut plug-in", seam},
      {"launch-at-login plug-in", seam},
      {"AppState", manage<AppState>(states)},
      {"AgendaState", manage<AgendaState>(states)},
      {"UpdateState", manage<UpdateState>(states)},
      {"Health", manage<Health>(states)},
      {"NotesReady", manage<NotesReady>(states)},
      {"Downloads", manage<Downloads>(states)},
      {"Sampler", manage<Sampler>(states)},
      {"Stages", manage<Stages>(states)},
      {"Feed", manage<Feed>(states)},
      {"system notification plug-in", seam},
      {"clipboard plug-in", seam},
      {"updater plug-in", seam},
      {"invoke handler", seam},
      {"window-event handler", seam},
      {"menu-event handler", seam},
      {"setup hook", seam},
  };
  for (const auto& r : registrations) r.apply();

  auto context_thread = Thread::spawn({std::nullopt, kContextThreadStack}, [](std::stop_token) {
    // The application context is built here.
  });
  if (!context_thread) panic("unable to create thread with 8MiB stack");
  context_thread->join();

  log::warn(kLogTargetLogging, "the window layer is not built yet; exiting");
  return 0;
}

}  // namespace velmor::app
