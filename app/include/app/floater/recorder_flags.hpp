// The floating recorder window's process-wide flags, shared by the floater
// loop, the recorder page commands and the window-event handler.
#pragma once

#include <atomic>
#include <string_view>

namespace velmor::app {

inline constexpr std::string_view kRecorderWindowLabel = "recorder";

// The page pinned the recorder window.
inline std::atomic<bool> RECORDER_PINNED{false};
// The user closed the recorder window during this recording.
inline std::atomic<bool> RECORDER_CLOSED_BY_USER{false};
// The main window had the focus when the recorder window was opened.
inline std::atomic<bool> MAIN_FOCUSED_AT_RECORDER_OPEN{false};
// The program itself is closing the recorder window.
inline std::atomic<bool> RECORDER_CLOSING_BY_APP{false};

}  // namespace velmor::app
