// The two system-wide shortcuts: Control+Alt+N starts a note (or ends the one
// running), Control+Alt+M toggles the microphone's mute in the page while a
// note runs.
#pragma once

#include "framework/app.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"

namespace velmor::app {

inline constexpr framework::Shortcut kNotesShortcut{framework::kModControl | framework::kModAlt,
                                                    framework::KeyCode::KeyN};
inline constexpr framework::Shortcut kMuteShortcut{framework::kModControl | framework::kModAlt,
                                                   framework::KeyCode::KeyM};

// The global-shortcut plug-in's handler (main thread).
void on_global_shortcut(const framework::AppHandle& app, const framework::Shortcut& shortcut,
                        framework::ShortcutState state, Clock& clock = system_clock(),
                        const system::EnvLookup& env = system::process_env);

// Setup step: registers Control+Alt+N, then Control+Alt+M; a shortcut that
// cannot be registered (another program holds it) is logged and skipped.
void register_global_shortcuts(const framework::AppHandle& app);

}  // namespace velmor::app
