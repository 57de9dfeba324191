// The application's own shared state. Each part has its own lock (or is
// atomic); a lock is held only to read, copy, replace or take its part, and no
// code holds two of them at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/prompt_card.hpp"
#include "app/settings.hpp"
#include "util/clock.hpp"
#include "util/lock_or_panic.hpp"
#include "util/mutex.hpp"
#include "velmor-audio/active_recording.hpp"

namespace velmor::app {

struct AppState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::state::AppState";

  Mutex<Settings> settings{default_settings()};
  // The running recording, which also keeps when it began; empty while
  // idle. Whoever takes it out stops it.
  Mutex<std::unique_ptr<audio_plugin::ActiveRecording>> recording;
  // The full path of "settings.json"; saves write nothing while it is empty.
  Mutex<std::optional<std::filesystem::path>> settings_path;
  Mutex<std::optional<PromptCard>> pending_card;
  std::atomic<uint64_t> card_counter{0};
  // The page's degraded flag.
  std::atomic<bool> degraded{false};

  // Held by a save from taking the record until the new file is in place, so a
  // slower save can never put an older record over a newer one. Taken before
  // (never while holding) any of the locks above.
  std::mutex settings_save;
};

// Locks a part whose users treat a poisoned lock as an invariant violation: a
// poisoned lock is a fatal stop naming the part.
template <class T>
typename Mutex<T>::Guard lock_part(Mutex<T>& part, std::string_view name) {
  return lock_or_panic(part, name, "AppState");
}

// Whether a recording is stored. A poisoned recording lock answers false, so
// every caller behaves as if nothing records. The caller must not hold the lock.
bool is_recording(AppState& state);

// Wall-clock milliseconds since `recording` began; 0 when the clock now reads
// earlier than the start (it was set back) or earlier than the epoch.
uint64_t elapsed_ms_since_start(const audio_plugin::ActiveRecording& recording,
                                Clock& clock = system_clock());

}  // namespace velmor::app
