// Recording tests wait for conditions with the shared helper.
#pragma once

#include "util/testing/eventually.hpp"

namespace velmor::audio_plugin::testing {
using test_support::eventually;
}  // namespace velmor::audio_plugin::testing
