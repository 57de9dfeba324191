#include "velmor-audio/capture_control.hpp"

#include <atomic>

#include "util/log.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::recording {

CaptureControl output_changed(std::optional<bool> headphone) {
  if (!headphone) return CaptureControl::OutputChangedUnknown;
  return *headphone ? CaptureControl::OutputChangedHeadphone
                    : CaptureControl::OutputChangedNotHeadphone;
}

std::optional<bool> headphone_of(CaptureControl message) {
  switch (message) {
    case CaptureControl::OutputChangedNotHeadphone:
      return false;
    case CaptureControl::OutputChangedHeadphone:
      return true;
    case CaptureControl::OutputChangedUnknown:
    case CaptureControl::WidenRoom:
      break;
  }
  return std::nullopt;
}

std::pair<ControlSender, ControlReceiver> make_control_channel() {
  return make_channel<CaptureControl>(0);
}

uint64_t next_recording_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

void CaptureControlSlot::publish(uint64_t recording, ControlSender sender) {
  std::optional<Entry> previous;
  {
    std::lock_guard lock(m_);
    previous = std::exchange(entry_, Entry{recording, std::move(sender)});
  }
}

void CaptureControlSlot::clear(uint64_t recording) {
  std::optional<Entry> previous;
  std::lock_guard lock(m_);
  if (entry_ && entry_->recording == recording) previous = std::exchange(entry_, std::nullopt);
}

bool CaptureControlSlot::widen_room() {
  std::lock_guard lock(m_);
  if (!entry_) return false;
  // A capture loop that has ended loses the message; nobody is told.
  (void)entry_->sender.try_send(CaptureControl::WidenRoom);
  log::info(kLogTarget, "room lane: taking the whole machine for this note");
  return true;
}

bool CaptureControlSlot::holds_sender() {
  std::lock_guard lock(m_);
  return entry_.has_value();
}

CaptureControlSlot& capture_control_slot() {
  static CaptureControlSlot slot;
  return slot;
}

}  // namespace velmor::recording
