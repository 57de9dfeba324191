// Fatal stops ("panics").
//
// A panic is an exception that escapes a thread body. The guard around every
// thread body (and around every callback the event loop runs) catches it,
// hands a PanicInfo to the installed hook and ends that thread; on the main
// thread the process then ends with status 101.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace velmor {

struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;  // absent when the failure carries no text
};

// The exception that panic() throws: keeps where it was raised.
class PanicError : public std::runtime_error {
 public:
  PanicError(std::string message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// A fatal stop with a text, e.g. panic("state() called before manage() for ...").
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` and answers the one it replaces (the default hook writes the
// failure to standard error). The new hook is expected to call the previous.
PanicHook set_panic_hook(PanicHook hook);
PanicHook take_panic_hook();

// Runs the installed hook for `info`.
void report_panic(const PanicInfo& info);

// Turns the exception in flight (call from a catch block) into a PanicInfo;
// `fallback` is where it was caught, used when the exception has no location.
PanicInfo panic_info_from_current_exception(std::source_location fallback);

// Runs `body`; an escaping exception is reported through the hook. Answers
// false when the body panicked.
bool run_guarded(const std::function<void()>& body,
                 std::source_location where = std::source_location::current());

// Like run_guarded, but a panic ends the process with status 101 (for code on
// the main thread, where a failure must not leave the program half-running).
void run_guarded_or_exit(const std::function<void()>& body,
                         std::source_location where = std::source_location::current());

}  // namespace velmor
