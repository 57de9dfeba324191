// The detect thread: turns the microphone detector's reports into the set of
// active meeting applications, remembers the other microphone users, and
// starts the meeting-start and meeting-end prompt threads.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "detect/installed_app.hpp"
#include "detect/mic_detector.hpp"
#include "framework/app.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace velmor::app {

inline constexpr std::string_view kDetectLogTarget = "velmor_desktop::detect";
inline constexpr std::string_view kDetectThreadName = "velmor-detect";
// recent_mic_apps keeps this many ids, newest first.
inline constexpr size_t RECENT_MIC_APPS_MAX = 8;
// A detect thread that ended starts again after this long.
inline constexpr Duration kDetectRestartDelay = std::chrono::seconds(5);

// A copy of the setting custom_apps; empty when the application has no
// AppState.
std::vector<detect::CustomApp> custom_meeting_apps(const framework::AppHandle& app);

// One report of the microphone detector, handled as the detect thread does.
void handle_mic_event(const framework::AppHandle& app, const detect::MicEvent& event);

// The detect thread's body: starts `detector` reporting into the channel and
// handles each report, until no sender is left (the detector ended) or
// `stop` is requested; then stops the detector.
void run_detect_thread(const framework::AppHandle& app, Sender<detect::MicEvent> sender,
                       Receiver<detect::MicEvent> receiver, detect::MicDetector& detector,
                       std::stop_token stop = {});

// run_detect_thread, started again kDetectRestartDelay after it ended, with
// a new channel: a failure is logged as an error (and recorded like any
// thread's failure) instead of ending detection for the rest of the run.
// Returns when `stop` is requested.
void run_detect_thread_supervised(const framework::AppHandle& app, Sender<detect::MicEvent> sender,
                                  Receiver<detect::MicEvent> receiver,
                                  detect::MicDetector& detector, Clock& clock,
                                  std::stop_token stop = {});

// The setup hook's step: starts the thread "velmor-detect" on the machine's
// microphone detector (and the logged prompts when no others are managed).
void start_detect_thread(const framework::AppHandle& app);

}  // namespace velmor::app
