#include "framework/termination_signals.hpp"

#include <glib-unix.h>

#include <csignal>

namespace velmor::framework {

namespace {

struct Watch {
  TerminationSignals::Handler* handler;
  int signal;
};

gboolean on_watch(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  (*watch->handler)(watch->signal);
  return G_SOURCE_CONTINUE;
}

}  // namespace

TerminationSignals::TerminationSignals(Handler on_signal)
    : handler_(std::make_unique<Handler>(std::move(on_signal))) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    watches_.push_back(
        g_unix_signal_add_full(G_PRIORITY_HIGH, signal, on_watch, new Watch{handler_.get(), signal},
                               [](gpointer data) { delete static_cast<Watch*>(data); }));
  }
}

TerminationSignals::~TerminationSignals() {
  for (unsigned id : watches_) g_source_remove(id);
}

}  // namespace velmor::framework
