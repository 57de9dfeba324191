/*
 * Registers two system-wide shortcuts and turns their presses into note actions, with the
 * recording state deciding what a press means. Both functions use the same two shortcut constants,
 * so a further shortcut has to be added to the handler and to the registration list.
 */
#include "app/actions/global_shortcuts.hpp"

#include "app/actions/page_actions.hpp"
#include "app/logging.hpp"
#include "app/state.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::app {

void on_global_shortcut(const framework::AppHandle& app, const framework::Shortcut& shortcut,
                        framework::ShortcutState state, Clock& clock,
                        const system::EnvLookup& env) {
  // Releases are dropped; otherwise one key stroke could act twice, on the way down and on the way
  // up.
  if (state != framework::ShortcutState::Pressed) return;
  const bool recording = is_recording(app.state<AppState>());
  if (shortcut == kNotesShortcut) {
    if (recording) {
      send_page_action(app, "end", clock);
    } else {
      start_taking_notes(app, std::nullopt, env);
    }
  } else if (shortcut == kMuteShortcut && recording) {
    send_page_action(app, "mute_toggle", clock);
  }
}

void register_global_shortcuts(const framework::AppHandle& app) {
  auto* shortcuts = app.plugin<framework::GlobalShortcutPlugin>();
  if (!shortcuts) panic("state() called before manage() for the global-shortcut plug-in");
  for (const auto& shortcut : {kNotesShortcut, kMuteShortcut}) {
    // A refused registration is only logged, and the loop goes on with the other shortcut.
    if (auto registered = shortcuts->register_shortcut(app, shortcut); !registered) {
      log::warn(kLogTargetSystem, "could not register a global shortcut",
                {log::f("error", registered.error().text)});
    }
  }
}

}  // namespace velmor::app
