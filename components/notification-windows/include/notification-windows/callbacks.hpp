// The process-wide slots through which the user's answers leave the
// notification UI thread. Each callback runs on that thread with its slot
// locked: it must not wait for the UI thread nor set its own slot; it may post
// a new request, which is handled after the current event.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velmor::notification {

using KeyCallback = std::function<void(std::string key)>;
using OptionCallback = std::function<void(std::string key, size_t index)>;

// Each replaces (and drops) the callback its slot held; an empty function
// empties the slot. A slot whose lock is poisoned is a fatal stop.
void set_primary_callback(KeyCallback callback);
void set_body_callback(KeyCallback callback);
void set_closed_callback(KeyCallback callback);
void set_timeout_callback(KeyCallback callback);
void set_secondary_callback(KeyCallback callback);
// The application never fills this slot.
void set_option_callback(OptionCallback callback);

// A pop-up that will never answer although nobody closed it on purpose: it
// was not shown (its window could not be made, the facade skipped it) or it
// left the screen on its own (pushed out by newer pop-ups, its window or the
// display lost). Close-all is on purpose and reports nothing here.
void set_dropped_callback(KeyCallback callback);

// Calls the slot's callback with the key, if one is set.
void invoke_primary(std::string key);
void invoke_body(std::string key);
void invoke_closed(std::string key);
void invoke_timeout(std::string key);
void invoke_secondary(std::string key);
void invoke_dropped(std::string key);
// `index`: the chosen option, or the number of options for "Create New Note...".
void invoke_option(std::string key, size_t index);

}  // namespace velmor::notification
