// Recording tests wait for conditions with the audio tests' own helper.
#pragma once

#include "support/eventually.hpp"

namespace velmor::audio_plugin::testing {
using audio::testing::eventually;
}  // namespace velmor::audio_plugin::testing
