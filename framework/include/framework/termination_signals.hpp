// The signals with which a desktop session that logs out, a terminal that
// closes or a user at a terminal asks a program to end: SIGTERM, SIGHUP and
// SIGINT.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace velmor::framework {

// While it lives, each of the three signals reaches `on_signal` on the main
// thread through the event loop (never inside a signal handler), instead of
// ending the process; the program decides how it ends. A signal that comes
// before the loop runs reaches it on the loop's first turn. Once it is gone
// the signals reach nothing for the rest of the process (another one made
// later takes them again): the program that took them over is ending, and no
// late signal may cut its last steps short.
class TerminationSignals {
 public:
  using Handler = std::function<void(int signal)>;

  explicit TerminationSignals(Handler on_signal);
  TerminationSignals(TerminationSignals&&) noexcept = default;
  TerminationSignals& operator=(TerminationSignals&&) = delete;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;
  ~TerminationSignals();

 private:
  std::unique_ptr<Handler> handler_;  // where the event loop's watches call
  std::vector<void*> watches_;        // the event loop's sources, one a signal
};

}  // namespace velmor::framework
