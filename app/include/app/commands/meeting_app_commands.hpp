// The meeting-app and screen-share page commands: the user's own meeting
// applications (add, remove, the candidates to add, their icons) and the
// screen shared in a meeting window.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/meeting_candidates.hpp"
#include "detect/screen_share.hpp"

namespace velmor::app {

// Captures the shared meeting window for the page, one call at a time.
class ScreenShareCapturer {
 public:
  virtual ~ScreenShareCapturer() = default;
  virtual Result<detect::ShareCapture> capture(detect::Sampler& sampler, bool reset) = 0;
};

// On this machine's display and accessibility bus, opened on first use.
class SystemScreenShareCapturer final : public ScreenShareCapturer {
 public:
  Result<detect::ShareCapture> capture(detect::Sampler& sampler, bool reset) override;

 private:
  std::mutex m_;
  std::shared_ptr<detect::WindowCapture> windows_;
  std::unique_ptr<detect::MeetingWindowScanner> scanner_;
};

}  // namespace velmor::app

namespace velmor::app::commands {

struct MeetingAppCommandParts {
  std::shared_ptr<MeetingAppCandidates> candidates;
  std::shared_ptr<ScreenShareCapturer> screen_share;
};

MeetingAppCommandParts system_meeting_app_command_parts();

// Registers app_meeting_icons, app_meeting_app_add, app_meeting_candidates,
// app_meeting_app_remove, app_screen_share_capture and
// app_screen_share_permission.
void register_meeting_app_commands(CommandRegistry& registry, MeetingAppCommandParts parts);

}  // namespace velmor::app::commands
