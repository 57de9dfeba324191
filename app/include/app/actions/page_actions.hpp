// Asking the page to act (end the note, toggle the microphone, …), bringing
// the main window forward and pointing it at a page of the platform, and
// quitting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"

namespace velmor::app {

inline constexpr std::string_view kPageActionEvent = "velmor://action";
inline constexpr std::string_view kNoteSourceRecord = "velmor-record";
inline constexpr std::string_view kNoteSourceInvite = "velmor-invite&url=";

// Emits {"action": name} as "velmor://action" to the main window. "end"
// (exactly) also starts the note-end watchdog for the recording running now.
void send_page_action(const framework::AppHandle& app, std::string_view action,
                      Clock& clock = system_clock());

// Un-minimises, shows and focuses the main window.
void show_main_window(const framework::AppHandle& app);

// Shows the main window and navigates it to `path` on the platform's origin.
void open_platform_path(const framework::AppHandle& app, std::string_view path,
                        const system::EnvLookup& env = system::process_env);

// Navigates the main window to the new-note page with `source` (and the
// trimmed title, when it has one) in its fragment.
void open_new_note_page(const framework::AppHandle& app, std::string_view source,
                        const std::optional<std::string>& title,
                        const system::EnvLookup& env = system::process_env);

// Shows the main window and, unless a recording runs, opens the new-note page.
void start_taking_notes(const framework::AppHandle& app, const std::optional<std::string>& title,
                        const system::EnvLookup& env = system::process_env);

// Shows the main window and opens the new-note page that sends the
// platform's meeting bot to `meeting_url`; a recording does not hold it back.
void invite_bot_to_meeting(const framework::AppHandle& app, std::string_view meeting_url,
                           const std::optional<std::string>& title,
                           const system::EnvLookup& env = system::process_env);

// Quits at once when nothing records and no stop is finishing; otherwise asks
// the page to end the note and lets the quit waiter exit once it has.
void quit_app(const framework::AppHandle& app, Clock& clock = system_clock());

// Every byte but ASCII letters, digits and "-._~" as %XX (upper case).
std::string percent_encode(std::string_view text);

}  // namespace velmor::app
