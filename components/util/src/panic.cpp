/*
 * Turns exceptions that escape a body of work into reports for one replaceable process-wide hook.
 * run_guarded catches, panic_info_from_current_exception works out place and message, and
 * report_panic hands them to the hook; run_guarded_or_exit then ends the process. A mutex guards
 * the hook.
 */
#include "util/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "util/thread.hpp"

namespace velmor {

namespace {

void default_hook(const PanicInfo& info) {
  std::string name = current_thread_name().value_or("<unnamed>");
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:%u:\n%s\n", name.c_str(), info.file.c_str(),
               info.line, info.column, info.message.value_or("Box<dyn Any>").c_str());
  std::fflush(stderr);
}

std::mutex& hook_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
PanicHook& hook_slot() {
  static PanicHook* h = new PanicHook(default_hook);
  return *h;
}

}  // namespace

void panic(std::string message, std::source_location where) {
  throw PanicError(std::move(message), where);
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard g(hook_mutex());
  PanicHook old = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return old;
}

PanicHook take_panic_hook() {
  std::lock_guard g(hook_mutex());
  return hook_slot();
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard g(hook_mutex());
    hook = hook_slot();
  }
  // The lock is released by now, so a hook may itself set another; an empty one reports nothing.
  if (hook) hook(info);
}

PanicInfo panic_info_from_current_exception(std::source_location fallback) {
  PanicInfo info{fallback.file_name(), fallback.line(), fallback.column(), std::nullopt};
  try {
    // Rethrows the exception in flight to learn its type, so this must run while one is being
    // handled: otherwise throw ends in std::terminate.
    throw;
  } catch (const PanicError& e) {
    info.file = e.where().file_name();
    info.line = e.where().line();
    info.column = e.where().column();
    info.message = e.what();
  } catch (const std::exception& e) {
    // Only PanicError carries its own place; other exceptions keep the fallback one.
    info.message = e.what();
  } catch (...) {
  }
  return info;
}

bool run_guarded(const std::function<void()>& body, std::source_location where) {
  try {
    body();
    return true;
  } catch (...) {
    report_panic(panic_info_from_current_exception(where));
    return false;
  }
}

void run_guarded_or_exit(const std::function<void()>& body, std::source_location where) {
  if (!run_guarded(body, where)) {
    // _Exit does not promise to flush stdio buffers, hence the explicit flush of all output
    // streams.
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

}  // namespace velmor
