// Structured logging front end: every event has a level, a target (the module
// path of the code that logs, such as "velmor_desktop::state"), a message (a
// snake_case event name or a short sentence) and named fields.
//
//   log::info("audio_actual::speaker::windows", "loopback_started",
//             {log::f("device", name), log::f("rate", 44100)});
//
// The application installs the sink (file and standard output, its line
// format) and the filter at start-up; until then warnings and errors go to
// standard error. Tests can capture events with log::Capture.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/debug_text.hpp"

namespace velmor::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string name;
  std::string value;  // raw text when `text`, else already in debug form
  bool text = false;
};

// A text field: written in double quotes with escapes.
inline Field f(std::string name, std::string_view text) {
  return {std::move(name), std::string(text), true};
}
inline Field f(std::string name, const std::string& text) { return f(std::move(name), std::string_view(text)); }
inline Field f(std::string name, const char* text) { return f(std::move(name), std::string_view(text)); }
// Any other value: written in its debug form (numbers, booleans, Some(…), …).
template <class T>
Field f(std::string name, const T& value) {
  return {std::move(name), dbg::of(value), false};
}
// A field whose value is already a debug text (e.g. an error's debug form).
inline Field debug_field(std::string name, std::string debug) {
  return {std::move(name), std::move(debug), false};
}

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  SystemTime time;

  // The value of a field by name (empty when absent).
  std::string field(std::string_view name) const;
};

using Sink = std::function<void(const Event&)>;
using Filter = std::function<bool(Level, std::string_view target)>;

// Installed once by the application; both may be replaced by tests.
void set_sink(Sink sink);
void set_filter(Filter filter);
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

inline void trace(std::string_view t, std::string m, std::vector<Field> fs = {}) { emit(Level::Trace, t, std::move(m), std::move(fs)); }
inline void debug(std::string_view t, std::string m, std::vector<Field> fs = {}) { emit(Level::Debug, t, std::move(m), std::move(fs)); }
inline void info(std::string_view t, std::string m, std::vector<Field> fs = {}) { emit(Level::Info, t, std::move(m), std::move(fs)); }
inline void warn(std::string_view t, std::string m, std::vector<Field> fs = {}) { emit(Level::Warn, t, std::move(m), std::move(fs)); }
inline void error(std::string_view t, std::string m, std::vector<Field> fs = {}) { emit(Level::Error, t, std::move(m), std::move(fs)); }

// Records every event (regardless of the filter) while alive; restores the
// previous sink and filter afterwards. For tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  size_t count(std::string_view message) const;
  // The first event with this message, if any.
  std::optional<Event> find(std::string_view message) const;

 private:
  // Shared with the installed sink, so a thread still logging while the
  // capture ends writes into a live record.
  struct Store {
    std::mutex m;
    std::vector<Event> events;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  Sink previous_sink_;
  Filter previous_filter_;
};

}  // namespace velmor::log
