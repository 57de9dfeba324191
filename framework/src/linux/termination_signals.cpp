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
  // GLib's handler marks a signal that comes before the loop turns; the
  // watch calls on its first turn.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, on_watch, new Watch{handler_.get(), signal},
                          [](gpointer data) { delete static_cast<Watch*>(data); });
    g_source_attach(source, nullptr);
    watches_.push_back(source);
  }
}

TerminationSignals::~TerminationSignals() {
  // GLib gives a signal its default action back when the last watch of it is
  // freed, which would let a late signal end the process in its last steps.
  // The watches leave the loop, their handler with them, but are never freed:
  // GLib goes on catching the signals, and they reach nothing.
  for (void* source : watches_) g_source_destroy(static_cast<GSource*>(source));
}

}  // namespace velmor::framework
