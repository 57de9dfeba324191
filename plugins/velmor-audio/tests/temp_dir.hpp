// Recording tests make their folders with the shared helper.
#pragma once

#include "util/testing/temp_dir.hpp"

namespace velmor::audio_plugin::testing {
using test_support::TempDir;
}  // namespace velmor::audio_plugin::testing
