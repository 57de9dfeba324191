// A recording that is only stored in the state: nothing captures.
#pragma once

#include <cstdint>

#include "app/active_recording.hpp"

namespace velmor::app::testing {

class StoredRecording final : public ActiveRecording {
 public:
  explicit StoredRecording(uint64_t started_ms = 1) : started_ms_(started_ms) {}
  uint64_t started_unix_ms() const override { return started_ms_; }

 private:
  uint64_t started_ms_;
};

}  // namespace velmor::app::testing
