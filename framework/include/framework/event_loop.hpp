// The event loop on the main thread and the way other threads reach it.
#pragma once

#include <chrono>
#include <functional>

namespace velmor::framework {

// Queues `task` to run on the main thread's event loop. Callable from any
// thread, the main thread included (the task then runs on a later turn of the
// loop, never inside this call); never blocks. A task that fails with a panic
// stops the program, as any failure on the main thread does.
void post_to_main(std::function<void()> task);

// Whether the calling thread runs the event loop (the thread that set up the
// windowing toolkit).
bool on_main_thread();

// Turns the event loop on the calling (main) thread until `done()` holds or
// `timeout` has passed; answers done(). For short waits in tests and tools.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace velmor::framework
