#include "app/stage/keep_awake.hpp"

namespace velmor::app {

void sync_keep_awake(Stages& stages) {
  bool any = false;
  {
    auto windows = stages.stage_windows.lock();
    any = !windows->empty();
  }
  auto process = stages.keep_awake.lock();
  if (any && (!*process || !(*process)->holds())) {
    // One that no longer holds is stopped before another is started.
    if (auto failed = std::exchange(*process, nullptr)) failed->stop();
    if (stages.launcher) *process = stages.launcher->start();
  } else if (!any && *process) {
    auto running = std::exchange(*process, nullptr);
    running->stop();
  }
}

}  // namespace velmor::app
