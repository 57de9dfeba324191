// The two one-shot threads that finish a note the page does not end: the
// note-end watchdog, which stops the recording natively 6 s after "end" was
// sent, and the quit waiter, which lets a quit during a recording wait for the
// note to end before the event loop is asked to exit.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "framework/app.hpp"
#include "util/clock.hpp"
#include "velmor-audio/active_recording.hpp"

namespace velmor::app {

inline constexpr std::chrono::seconds kNoteEndGrace{6};
inline constexpr std::chrono::milliseconds kQuitPoll{100};
inline constexpr int kQuitPolls = 80;
inline constexpr std::chrono::milliseconds kQuitPause{1500};

// Native stops that are still finishing a recording (its backups not yet
// finalised). The quit waiter does not let the process end before they have.
struct NativeStops {
  static constexpr std::string_view kRegistryName = "velmor_desktop::recovery::NativeStops";
  std::atomic<int> in_flight{0};
};

// Whether a native stop is still finishing (false without NativeStops).
bool native_stop_in_flight(const framework::AppHandle& app);

// The watchdog's body. After 6 s, when the slot still holds `target` (the
// recording that ran when "end" was sent, 0 for none), takes it out and ends
// it the way audio_stop does; any other recording, or none, is left alone.
// A stop requested while it waits (the application shuts down) ends it.
void note_end_watchdog(framework::AppHandle app, audio_plugin::RecordingId target,
                       Clock& clock = system_clock(), std::stop_token stop = {});

// Starts the watchdog on its own thread for the recording running now; the
// application owns the thread. A thread that cannot be started is a fatal
// stop.
void start_note_end_watchdog(const framework::AppHandle& app, Clock& clock = system_clock());

// The quit waiter's body: polls every 100 ms (at most 80 times) until no
// recording is stored, pauses 1.5 s, waits for native stops still finalising
// their backups and for stopped recordings' devices still closing (within
// their limit), then asks the event loop to exit with 0. When the loop is
// gone it runs the clean-up and ends the process with 0 itself. A stop
// requested while it waits (the application shuts down) ends it.
void quit_when_idle(framework::AppHandle app, Clock& clock = system_clock(),
                    std::stop_token stop = {});

// Asks the event loop to exit with 0; when that cannot be delivered, runs the
// framework's clean-up, waits for the late threads and ends the process
// with 0.
void exit_app(const framework::AppHandle& app);

// The end of the program, once its event loop has returned: stops a
// recording still in the slot (its backups are finalised), the way the
// note-end watchdog does.
void end_recording_at_exit(const framework::AppHandle& app);

// Waits for the wind-downs of stopped recordings, each until 1.5 s after its
// stop at most, then, for the quit waiter's pause (1.5 s) at most, for the
// threads that their owners handed to the process's keeper (a recording
// whose devices were still closing then, work still running when the
// runtime shut down); logs those still running then, which end with the
// process.
void wait_for_late_threads();

}  // namespace velmor::app
