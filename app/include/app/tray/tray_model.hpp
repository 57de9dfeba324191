// What the tray shows, computed from a snapshot of the program's state: the
// menu rows, the title beside the icon, the agenda event labels, the running
// time of a recording and the choice of picture. Nothing here touches the
// tray itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agenda_state.hpp"
#include "app/notes_ready.hpp"
#include "framework/plugins/tray.hpp"
#include "util/clock.hpp"

namespace velmor::app::tray {

inline constexpr size_t kMenuEvents = 3;
inline constexpr size_t kTitleEvents = 5;
inline constexpr size_t kReadyNoteTitleCut = 40;
inline constexpr size_t kTitleEventNameCut = 22;
inline constexpr size_t kMenuEventNameCut = 48;
// Events further away than this give no countdown title.
inline constexpr std::chrono::seconds kCountdownHorizon{3600};

// The offset from UTC of local time at an instant.
using UtcOffsetAt = std::function<std::chrono::seconds(SystemTime at)>;
// The machine's time zone.
UtcOffsetAt local_time_zone();

// What the menu shows, read from the shared state.
struct MenuSnapshot {
  std::string language;
  bool recording = false;
  std::optional<ReadyNote> ready_note;
  std::optional<std::string> elapsed;  // the running time, while recording
  std::vector<Event> upcoming;         // at most kMenuEvents
  std::optional<uint32_t> calendars;
  SystemTime now;
};

framework::TrayMenu tray_menu(const MenuSnapshot& snapshot, const UtcOffsetAt& zone);

// "m:ss" below an hour, else "h:mm:ss".
std::string elapsed_text(std::chrono::seconds elapsed);

// An agenda event's menu text: its local start time (with the weekday when
// it is not today), or a bullet once it has begun; its name cut to 48 code
// points; "· Velmor bot joining" when the bot goes.
std::string agenda_event_label(const Event& event, std::string_view language, SystemTime now,
                               const UtcOffsetAt& zone);

// The title beside the icon while nothing records: a countdown to the end
// of the running event, else to the start of one within the hour; empty
// when there is none. Minutes are rounded up, as the pop-ups count them.
std::string countdown_title(std::string_view language, const std::vector<Event>& upcoming,
                            SystemTime now);

enum class PictureKind { Idle, Recording, Warning };
PictureKind picture_kind(bool recording, bool degraded, bool mic_trouble);

// Hidden only when the user turned the icon off, the program stays in the
// task bar, and nothing records.
bool icon_visible(bool show_tray, bool show_in_dock, bool recording);

}  // namespace velmor::app::tray
