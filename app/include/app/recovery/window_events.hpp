// What the program does when one of its windows changes: a close of the main
// window hides it, the recorder window's end is reported to the page, and the
// main window gaining the focus checks that its page still answers (the
// health ping), reloading it through the launch screen when it does not.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "util/clock.hpp"

namespace velmor::app {

inline constexpr std::chrono::seconds kHealthPingQuiet{20};
inline constexpr std::chrono::seconds kPageAnswerWait{3};
inline constexpr std::chrono::seconds kReloadWindow{60};
inline constexpr size_t kReloadsPerWindow = 3;
// How often the check held back by a recording looks whether it has ended.
inline constexpr std::chrono::seconds kRecordingRecheck{1};

// The window-event handler (main thread).
void on_window_event(const framework::AppHandle& app, const framework::Window& window,
                     const framework::WindowEvent& event, Clock& clock = system_clock());

// The one-line script that acknowledges ping `id` through the page API.
std::string health_ping_script(uint64_t id);

// The page-answer watchdog's body: 3 s after ping `id`, reloads the main
// window through the launch screen when the page has not answered (at most
// three reloads in 60 s). A ping that met a recording is not judged by itself:
// the page that owns the note is never reloaded while it runs, and at most one
// watchdog (it logs once) waits for the recording to end, pings the page
// afresh and judges it by that answer only.
// A stop requested while it waits (the application shuts down) ends it.
void page_answer_watchdog(framework::AppHandle app, uint64_t id, Clock& clock = system_clock(),
                          std::stop_token stop = {});

}  // namespace velmor::app
