// One-byte control messages to a running capture loop: from the device
// watcher, and from the page through the recording.
#pragma once

#include <cstdint>
#include <optional>

#include "util/channel.hpp"

namespace velmor::audio_plugin {

enum class CaptureControl : uint8_t {
  // The default output changed; the value encodes whether it is a headphone.
  OutputChangedNotHeadphone = 0,
  OutputChangedHeadphone = 1,
  OutputChangedUnknown = 2,
  // Take the whole machine's sound for the room lane of this note.
  WidenRoom = 3,
};

// The OutputChanged message for a device event's optional headphone flag.
CaptureControl output_changed(std::optional<bool> headphone);
// The headphone flag an OutputChanged message carries (WidenRoom: absent).
std::optional<bool> headphone_of(CaptureControl message);

using ControlSender = Sender<CaptureControl>;
using ControlReceiver = Receiver<CaptureControl>;

// The control channel of one capture loop: unbounded, many senders.
std::pair<ControlSender, ControlReceiver> make_control_channel();

}  // namespace velmor::audio_plugin
