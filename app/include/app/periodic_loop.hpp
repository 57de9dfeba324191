// The program's periodic background work: a thread that wakes every period
// and runs one pass with the application, for as long as both it and its
// owner live.
#pragma once

#include <functional>
#include <stop_token>

#include "framework/app.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::app {

class PeriodicLoop {
 public:
  // One pass; `stop` is asked when the owner drops the loop, so a pass that
  // waits can give up.
  using Pass = std::function<void(const framework::AppHandle& app, std::stop_token stop)>;

  PeriodicLoop() = default;
  PeriodicLoop(PeriodicLoop&&) = default;
  PeriodicLoop& operator=(PeriodicLoop&&) = default;
  // Asks the thread to stop and joins it.
  ~PeriodicLoop() = default;

  // The first pass runs one period after the start. The thread holds the
  // application only during a pass, so it never keeps it alive; it ends once
  // the application is gone. The application's shutdown stops and joins it
  // too, so a pass is never what lets go of the application last.
  static Result<PeriodicLoop> start(const framework::AppHandle& app, Clock& clock, Duration period,
                                    ThreadOptions options, Pass pass);

 private:
  framework::AppThread thread_;
};

}  // namespace velmor::app
