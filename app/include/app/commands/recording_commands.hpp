// The recording and audio page commands: start and stop a note's recording,
// the room-lane commands, the microphone list and the audio permissions.
#pragma once

#include <functional>
#include <memory>

#include "app/commands/dispatcher.hpp"
#include "app/permission.hpp"
#include "velmor-audio/recording.hpp"

namespace velmor::app::commands {

// What the commands run on; the program uses the real parts.
struct RecordingCommandParts {
  std::shared_ptr<const audio_plugin::RecordingPlatform> platform;
  std::function<PermissionStatus()> probe_permissions;
  std::function<Status(const std::string& kind)> request_permission;
};

RecordingCommandParts system_recording_command_parts();

// Registers audio_start, audio_stop, audio_room_volume, audio_room_available,
// audio_room_unheard, audio_room_widen, audio_devices, audio_permissions and
// audio_request_permission.
void register_recording_commands(CommandRegistry& registry, RecordingCommandParts parts);

}  // namespace velmor::app::commands
