// What a pop-up notification is made of: the request that describes one
// pop-up, its icon and context, why a pop-up closes and what the user did
// with it. Requests are moved to the notification UI thread, never shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.hpp"

namespace velmor::notification {

// One source of a badged icon's two parts.
struct IconSource {
  enum class Kind { Default, Calendar, Symbol, App, File };
  Kind kind = Kind::Default;
  std::string text;  // Symbol, App and File

  static IconSource default_icon() { return {Kind::Default, {}}; }
  static IconSource calendar() { return {Kind::Calendar, {}}; }
  static IconSource symbol(std::string name) { return {Kind::Symbol, std::move(name)}; }
  static IconSource app(std::string id) { return {Kind::App, std::move(id)}; }
  static IconSource file(std::string path) { return {Kind::File, std::move(path)}; }
  bool operator==(const IconSource&) const = default;
};

struct NotificationIcon {
  // Blank: no icon, the text column moves to the left edge.
  enum class Kind { Badged, Blank, App, Symbol, File };
  Kind kind = Kind::Blank;
  std::string text;        // App, Symbol and File
  IconSource base, badge;  // Badged: the badge sits over the base's lower right part

  static NotificationIcon badged(IconSource base, IconSource badge) {
    return {Kind::Badged, {}, std::move(base), std::move(badge)};
  }
  static NotificationIcon blank() { return {Kind::Blank, {}, {}, {}}; }
  static NotificationIcon app(std::string id) { return {Kind::App, std::move(id), {}, {}}; }
  static NotificationIcon symbol(std::string name) {
    return {Kind::Symbol, std::move(name), {}, {}};
  }
  static NotificationIcon file(std::string path) { return {Kind::File, std::move(path), {}, {}}; }
  bool operator==(const NotificationIcon&) const = default;
};

struct SecondaryAction {
  std::optional<NotificationIcon> icon;  // carried along, not drawn
  std::string caption;                   // left of the button
  std::string label;                     // inside the button
  bool operator==(const SecondaryAction&) const = default;
};

struct NotificationLine {
  std::string text;
  std::optional<std::string> detail;
  uint8_t flag = 0;
  bool operator==(const NotificationLine&) const = default;
};

struct EventDetails {
  std::string what;
  std::optional<std::string> invitee_time_zone;
  std::optional<std::string> where;
  bool operator==(const EventDetails&) const = default;
};

// What a poster may say about a pop-up; the UI thread reads it only to know
// whether the pop-up can expand.
struct NotificationContext {
  enum class Kind { CalendarEvent, Text, Lists };
  Kind kind = Kind::Text;
  std::string text;                             // CalendarEvent and Text
  std::vector<std::string> list1, apps, list3;  // Lists

  static NotificationContext calendar_event(std::string text) {
    return {Kind::CalendarEvent, std::move(text), {}, {}, {}};
  }
  static NotificationContext plain_text(std::string text) {
    return {Kind::Text, std::move(text), {}, {}, {}};
  }
  static NotificationContext lists(std::vector<std::string> list1, std::vector<std::string> apps,
                                   std::vector<std::string> list3) {
    return {Kind::Lists, {}, std::move(list1), std::move(apps), std::move(list3)};
  }
  bool operator==(const NotificationContext&) const = default;
};

struct NotificationRequest {
  // Unix seconds of the event the pop-up announces; it times out 300 s later.
  std::optional<int64_t> start_time;
  // Absent: the program's own icon.
  std::optional<NotificationIcon> icon;
  std::optional<SecondaryAction> secondary;
  std::string title;
  std::string body;
  // Absent: the title is the key.
  std::optional<std::string> key;
  std::optional<std::vector<NotificationLine>> lines;
  std::optional<EventDetails> details;
  std::optional<std::string> primary_label;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> symbol;
  std::optional<NotificationContext> context;
  // Zero counts as absent: no countdown.
  std::optional<Duration> timeout;
  bool primary_red = false;

  bool operator==(const NotificationRequest&) const = default;
};

enum class DismissReason : uint8_t {
  UserClosed = 0,   // the close box: the closed callback runs
  TimedOut = 1,     // the countdown or the event start: the time-out callback runs
  ActionTaken = 2,  // after an answer's own callback: nothing more
  AppClosed = 3,    // close-all and the limit of shown pop-ups: no callback
};

enum class NotificationAnswer : uint8_t {
  Primary = 0,
  Body = 1,
  Closed = 2,
  TimedOut = 3,
  Secondary = 4,
};

}  // namespace velmor::notification
