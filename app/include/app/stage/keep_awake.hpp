// The keep-awake rule of the stage windows: a keep-awake process runs while
// at least one stage window is recorded, and only one.
#pragma once

#include "app/stages.hpp"

namespace velmor::app {

// Starts the keep-awake process when a stage window is recorded and none
// runs (or the one held no longer keeps the display awake); stops it when
// none is recorded and one runs. A process that cannot be started is tried
// again on the next call.
void sync_keep_awake(Stages& stages);

}  // namespace velmor::app
