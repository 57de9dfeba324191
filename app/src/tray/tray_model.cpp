/*
 * Builds the tray's menu, countdown title, event labels and icon choice from values handed in.
 * tray_menu turns a MenuSnapshot into an ordered list of items and asks agenda_event_label for
 * each upcoming event's row, while countdown_title picks a single event to describe. Wording comes
 * from ui_text by language and key, with placeholders filled in afterwards. Current time and zone
 * offset are parameters; local_time_zone supplies an offset function that reads the system's zone.
 */
#include "app/tray/tray_model.hpp"

#include <time.h>

#include <array>
#include <cstdio>

#include "app/ui_text.hpp"
#include "util/utf8.hpp"

namespace velmor::app::tray {

namespace {

using framework::TrayMenuItem;
using std::chrono::seconds;

constexpr std::string_view kAcceleratorNotes = "Ctrl+Alt+N";
constexpr std::string_view kAcceleratorSettings = "CmdOrCtrl+,";
constexpr std::string_view kAcceleratorQuit = "CmdOrCtrl+Q";
constexpr std::string_view kBullet = "\u2022";
constexpr std::string_view kMiddleDot = "\u00b7";

TrayMenuItem item(std::string id, std::string text, bool enabled = true,
                  std::optional<std::string_view> accelerator = std::nullopt) {
  TrayMenuItem out;
  out.id = std::move(id);
  out.text = std::move(text);
  out.enabled = enabled;
  if (accelerator) out.accelerator = std::string(*accelerator);
  return out;
}

std::string text(std::string_view language, std::string_view key) {
  return std::string(ui_text(language, key));
}

// Fills the first occurrence only; text without the placeholder comes back unchanged. Countdown
// texts with two placeholders therefore go through here twice.
std::string replace(std::string text, std::string_view placeholder, const std::string& value) {
  if (auto at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

// Weekday names, Monday first, by language code.
std::string_view weekday_name(std::string_view language, unsigned monday_based) {
  static constexpr std::array<std::string_view, 7> kVi{"T2", "T3", "T4", "T5", "T6", "T7", "CN"};
  static constexpr std::array<std::string_view, 7> kJa{"月", "火", "水", "木", "金", "土", "日"};
  static constexpr std::array<std::string_view, 7> kKo{"월", "화", "수", "목", "금", "토", "일"};
  static constexpr std::array<std::string_view, 7> kZh{"周一", "周二", "周三", "周四",
                                                       "周五", "周六", "周日"};
  static constexpr std::array<std::string_view, 7> kEn{"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
  const auto& names = language == "vi"   ? kVi
                      : language == "ja" ? kJa
                      : language == "ko" ? kKo
                      : language == "zh" ? kZh
                                         : kEn;
  return names[monday_based % 7];
}

// Local calendar fields of an instant shifted by its zone's offset.
struct LocalTime {
  std::chrono::sys_days day;
  unsigned hour = 0;
  unsigned minute = 0;
};

LocalTime local_time(SystemTime at, const UtcOffsetAt& zone) {
  // The zone is asked for the offset at this very instant, so dates on either side of a
  // daylight-saving change each get their own. Flooring rounds down even before 1970, which keeps
  // the remainder between 0 and 86399 seconds; 32700 seconds into the day gives hour 9 and minute
  // 5.
  const auto local = std::chrono::time_point_cast<seconds>(at) + zone(at);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const auto in_day = std::chrono::duration_cast<seconds>(local - day).count();
  return {day, static_cast<unsigned>(in_day / 3600), static_cast<unsigned>((in_day / 60) % 60)};
}

int64_t whole_seconds(Duration d) {
  return std::chrono::duration_cast<seconds>(d).count();
}

}  // namespace

UtcOffsetAt local_time_zone() {
  return [](SystemTime at) {
    const time_t t = std::chrono::system_clock::to_time_t(at);
    struct tm local {};
    // When the conversion fails, the offset falls back to zero, so times are shown in UTC.
    if (!localtime_r(&t, &local)) return seconds(0);
    return seconds(local.tm_gmtoff);
  };
}

std::string elapsed_text(seconds elapsed) {
  // A negative duration shows as 0:00. Hours appear only from 3600 seconds on: 125 gives 2:05 and
  // 3725 gives 1:02:05.
  const int64_t s = std::max<int64_t>(elapsed.count(), 0);
  char buf[48];
  if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
  }
  return buf;
}

std::string agenda_event_label(const Event& event, std::string_view language, SystemTime now,
                               const UtcOffsetAt& zone) {
  std::string time_part;
  if (now < event.start) {
    const LocalTime start = local_time(event.start, zone);
    const LocalTime today = local_time(now, zone);
    char hm[8];
    std::snprintf(hm, sizeof hm, "%02u:%02u", start.hour, start.minute);
    if (start.day == today.day) {
      time_part = hm;
    } else {
      // 1970-01-01 was a Thursday: day 0 is Monday-based index 3.
      const auto days = start.day.time_since_epoch().count();
      // The first remainder can be negative for dates before 1970, so 7 is added before the last
      // modulo. Day 4, a Monday, gives (4 + 7 + 3) % 7 = 0, and day -1, a Wednesday, gives 2.
      const auto monday_based = static_cast<unsigned>(((days % 7) + 7 + 3) % 7);
      const std::string_view lang = language.size() == 2 ? language : std::string_view();
      time_part = std::string(weekday_name(lang, monday_based)) + " " + hm;
    }
  } else {
    time_part = kBullet;
  }
  // The name is cut before the bot note is added, so a long name cannot push the note out.
  std::string name = utf8_cut_with_ellipsis(event.name, kMenuEventNameCut);
  if (event.bot) name += " " + std::string(kMiddleDot) + " " + text(language, "bot_going");
  return time_part + "  " + name;
}

std::string countdown_title(std::string_view language, const std::vector<Event>& upcoming,
                            SystemTime now) {
  const Event* chosen = nullptr;
  std::string_view word_key;
  Duration d{};
  // An event in progress wins over one about to start, and of several the first in the list is
  // taken. The end is exclusive: at e.end the event no longer counts.
  for (const auto& e : upcoming) {
    if (e.start <= now && now < e.end) {
      chosen = &e;
      word_key = "left";
      d = e.end - now;
      break;
    }
  }
  if (!chosen) {
    for (const auto& e : upcoming) {
      // The list's order decides here too, so the soonest event is found only if the events come
      // sorted by start. A start exactly kCountdownHorizon away is outside.
      if (now < e.start && whole_seconds(e.start - now) < kCountdownHorizon.count()) {
        chosen = &e;
        word_key = "in";
        d = e.start - now;
        break;
      }
    }
  }
  if (!chosen) return {};
  const int64_t secs = whole_seconds(d);
  // Rounded up like the pop-ups' countdowns, and never "0 min".
  const int64_t mins = std::max<int64_t>((secs + 59) / 60, 1);
  const std::string time_text =
      mins < 60 ? replace(text(language, "mins"), "{n}", std::to_string(mins))
                : replace(replace(text(language, "hours_mins"), "{h}", std::to_string(mins / 60)),
                          "{m}", std::to_string(mins % 60));
  const std::string word = replace(text(language, word_key), "{t}", time_text);
  return utf8_cut_with_ellipsis(chosen->name, kTitleEventNameCut) + " " + std::string(kBullet) +
         " " + word;
}

framework::TrayMenu tray_menu(const MenuSnapshot& s, const UtcOffsetAt& zone) {
  const std::string_view lang = s.language;
  framework::TrayMenu menu;
  if (s.ready_note) {
    menu.push_back(
        item("note_ready", text(lang, "summary_ready") + " \u2014 " +
                               utf8_cut_with_ellipsis(s.ready_note->title, kReadyNoteTitleCut)));
    menu.push_back(TrayMenuItem::separator());
  }
  if (s.recording) {
    // This row only informs, so it is disabled; a missing elapsed time leaves its end empty. Stop
    // and record can share an accelerator because the menu holds just one of them at a time.
    menu.push_back(item("status",
                        "\u25cf " + text(lang, "recording") + " " + std::string(kMiddleDot) + " " +
                            s.elapsed.value_or(""),
                        false));
    menu.push_back(item("stop", text(lang, "stop"), true, kAcceleratorNotes));
  } else {
    menu.push_back(item("record", text(lang, "record"), true, kAcceleratorNotes));
  }
  menu.push_back(item("open", text(lang, "open")));
  menu.push_back(TrayMenuItem::separator());
  if (!s.upcoming.empty()) {
    menu.push_back(item("upcoming", text(lang, "upcoming"), false));
    for (const auto& e : s.upcoming) {
      // The prefix keeps an event's id apart from the fixed ids such as open or quit.
      menu.push_back(item("event:" + e.id, agenda_event_label(e, lang, s.now, zone)));
    }
    menu.push_back(TrayMenuItem::separator());
  } else if (s.calendars && *s.calendars == 0) {
    // Offered only when the calendar count is known to be zero; an unknown count adds no row.
    menu.push_back(item("calendar", text(lang, "connect_calendar")));
    menu.push_back(TrayMenuItem::separator());
  }
  menu.push_back(item("settings", text(lang, "settings"), true, kAcceleratorSettings));
  menu.push_back(item("logs", text(lang, "show_logs")));
  menu.push_back(TrayMenuItem::separator());
  menu.push_back(item("quit", text(lang, "quit"), true, kAcceleratorQuit));
  return menu;
}

PictureKind picture_kind(bool recording, bool degraded, bool mic_trouble) {
  if (!recording) return PictureKind::Idle;
  return degraded || mic_trouble ? PictureKind::Warning : PictureKind::Recording;
}

bool icon_visible(bool show_tray, bool show_in_dock, bool recording) {
  // Turning the tray icon off takes effect only if the dock entry is shown; with both off the icon
  // stays, so one way into the application remains. A recording brings it back regardless.
  if (!show_tray && show_in_dock) return recording;
  return true;
}

}  // namespace velmor::app::tray
