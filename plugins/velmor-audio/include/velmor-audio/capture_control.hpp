// One-byte control messages to a running capture loop, and the process-wide
// slot through which the page widens the room lane of the running recording.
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

// Each recording gets its own number, so that a late stop of an older
// recording never removes the sender of a newer one from the slot.
uint64_t next_recording_id();

// The process-wide copy of the running capture loop's control sender.
class CaptureControlSlot {
 public:
  // Replaces whatever the slot held (the old copy is dropped).
  void publish(uint64_t recording, ControlSender sender);
  // Empties the slot when it holds this recording's sender.
  void clear(uint64_t recording);
  // Posts WidenRoom when a sender is held and logs it; answers whether one was.
  bool widen_room();
  bool holds_sender();

 private:
  struct Entry {
    uint64_t recording;
    ControlSender sender;
  };
  std::mutex m_;
  std::optional<Entry> entry_;
};

// CAPTURE_CONTROL_SENDER.
CaptureControlSlot& capture_control_slot();

}  // namespace velmor::audio_plugin
