/*
 * Passes log events to one process-wide sink when one process-wide filter lets them through. Both
 * live behind a mutex in a single slot object; emit copies them under the lock and calls the
 * copies after releasing it. Capture swaps in a pair that records every event, and puts the former
 * pair back when it is destroyed.
 */
#include "util/log.hpp"

#include <cstdio>

namespace velmor::log {

namespace {

const char* level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

// Until the application installs its own: warnings and errors to stderr.
void stderr_sink(const Event& e) {
  std::string line = std::string(level_name(e.level)) + " " + e.target + ": " + e.message;
  for (const auto& f : e.fields) line += " " + f.name + "=" + (f.text ? dbg::quoted(f.value) : f.value);
  std::fprintf(stderr, "%s\n", line.c_str());
}

struct Slots {
  std::mutex m;
  Sink sink = stderr_sink;
  Filter filter = [](Level l, std::string_view) { return l >= Level::Warn; };
};

Slots& slots() {
  // Never deleted, so code that logs during static destruction still finds the slots alive.
  static Slots* s = new Slots();
  return *s;
}

}  // namespace

// A missing field and a field with an empty value look the same to the caller.
std::string Event::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return f.value;
  return {};
}

void set_sink(Sink sink) {
  std::lock_guard g(slots().m);
  slots().sink = std::move(sink);
}

void set_filter(Filter filter) {
  std::lock_guard g(slots().m);
  slots().filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) {
  // The filter is called on a copy, unlocked: one that logs or sets a filter itself would
  // otherwise lock the mutex twice.
  Filter filter;
  {
    std::lock_guard g(slots().m);
    filter = slots().filter;
  }
  return !filter || filter(level, target);
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  Sink sink;
  Filter filter;
  {
    std::lock_guard g(slots().m);
    sink = slots().sink;
    filter = slots().filter;
  }
  if (filter && !filter(level, target)) return;
  if (!sink) return;
  sink(Event{level, std::string(target), std::move(message), std::move(fields),
             std::chrono::system_clock::now()});
}

Capture::Capture() {
  std::lock_guard g(slots().m);
  previous_sink_ = slots().sink;
  previous_filter_ = slots().filter;
  slots().filter = [](Level, std::string_view) { return true; };
  // Holds store_ and not this, since an emit that copied the sink earlier may still call it after
  // the Capture has gone.
  slots().sink = [store = store_](const Event& e) {
    std::lock_guard l(store->m);
    store->events.push_back(e);
  };
}

// Nested captures must end in reverse order, or the later destructor puts back the sink of a
// capture that has already ended.
Capture::~Capture() {
  std::lock_guard g(slots().m);
  slots().sink = previous_sink_;
  slots().filter = previous_filter_;
}

std::vector<Event> Capture::events() const {
  std::lock_guard l(store_->m);
  return store_->events;
}

size_t Capture::count(std::string_view message) const {
  std::lock_guard l(store_->m);
  size_t n = 0;
  for (const auto& e : store_->events) n += e.message == message;
  return n;
}

std::optional<Event> Capture::find(std::string_view message) const {
  std::lock_guard l(store_->m);
  for (const auto& e : store_->events)
    if (e.message == message) return e;
  return std::nullopt;
}

}  // namespace velmor::log
