// Recording tests make their folders with the shared helper.
#pragma once

#include "util/testing/temp_dir.hpp"

namespace velmor::recording::testing {
using test_support::TempDir;
}  // namespace velmor::recording::testing
