/*
 * Translates between what is known about the default output and the control messages that carry
 * it, with an absent value standing for an unknown kind of device in both directions.
 */
#include "velmor-audio/capture_control.hpp"

namespace velmor::audio_plugin {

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
    // Not about the output device, so it gives the same absent answer as an unknown one.
    case CaptureControl::WidenRoom:
      break;
  }
  return std::nullopt;
}

std::pair<ControlSender, ControlReceiver> make_control_channel() {
  return make_channel<CaptureControl>(0);
}

}  // namespace velmor::audio_plugin
