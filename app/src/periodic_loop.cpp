#include "app/periodic_loop.hpp"

namespace velmor::app {

Result<PeriodicLoop> PeriodicLoop::start(const framework::AppHandle& app, Clock& clock,
                                         Duration period, ThreadOptions options, Pass pass) {
  auto thread = framework::AppThread::spawn(app, std::move(options),
                                            [weak = framework::WeakAppHandle(app), &clock, period,
                                             pass = std::move(pass)](std::stop_token stop) {
                                              while (clock.sleep_for(period, stop)) {
                                                const framework::AppHandle app = weak.lock();
                                                if (!app) return;
                                                pass(app, stop);
                                              }
                                            });
  if (!thread) return fail(thread.error().text);
  PeriodicLoop loop;
  loop.thread_ = std::move(*thread);
  return loop;
}

}  // namespace velmor::app
