// The agenda thread "velmor-agenda": every 15 s it reminds of an event that
// starts soon with a "soon" card and, with the setting auto_join, opens the
// meeting link of an event that has just started; each at most once per
// event for the life of the process.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "app/periodic_loop.hpp"
#include "framework/app.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::app {

inline constexpr std::string_view kAgendaThreadName = "velmor-agenda";
inline constexpr std::chrono::seconds kAgendaPassPeriod{15};

// One pass: at most one reminder and at most one automatic join.
void run_agenda_pass(const framework::AppHandle& app, Clock& clock,
                     const system::EnvLookup& env = system::process_env);

// The thread "velmor-agenda", kept by the application: a pass every 15 s
// while the application lives; it stops and is joined when the application
// lets it go.
class AgendaThread {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::agenda::AgendaThread";

  static Result<std::shared_ptr<AgendaThread>> start(const framework::AppHandle& app,
                                                     Clock& clock = system_clock(),
                                                     system::EnvLookup env = system::process_env);

 private:
  AgendaThread() = default;

  PeriodicLoop loop_;
};

// The setup hook's step: starts the thread and hands it to the application;
// a thread that cannot be started stops the program ("agenda thread").
void start_agenda_thread(const framework::AppHandle& app);

}  // namespace velmor::app
