// The meeting start and end prompts: one-shot threads that wait a little,
// look again, and then start taking notes, post a "start" or "end" card, or
// do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agenda_state.hpp"
#include "app/detect/meeting_prompts.hpp"
#include "app/permission.hpp"
#include "detect/meeting_windows.hpp"
#include "framework/app.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"

namespace velmor::app {

// The agenda's platform word a meeting name stands for ("zoom", "teams",
// "google_meet"), or nothing.
std::optional<std::string_view> platform_word(std::string_view name);

// The agenda event a meeting of this name belongs to at `now`: among the
// events from 600 s before their start to their end, the first of the
// name's platform, or the only one when the name has no platform word.
std::optional<Event> match_agenda_event(const std::vector<Event>& events, std::string_view name,
                                        SystemTime now);

// The prompts the detect thread starts, with their cards.
class CardPrompts final : public MeetingPrompts {
 public:
  using PermissionProbe = std::function<PermissionStatus()>;

  CardPrompts(Clock& clock, std::shared_ptr<detect::MeetingWindowScanner> windows,
              PermissionProbe probe = probe_permission_status,
              system::EnvLookup env = system::process_env);

  void meeting_start_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                   std::string app_id, std::string display_name) override;
  void meeting_end_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                 uint64_t generation) override;

 private:
  Clock& clock_;
  std::shared_ptr<detect::MeetingWindowScanner> windows_;
  PermissionProbe probe_;
  system::EnvLookup env_;
};

// The scan of the desktop's meeting windows (X11 and the accessibility
// bus), opened at its first scan; it finds none where there is no display.
std::shared_ptr<detect::MeetingWindowScanner> system_meeting_window_scanner();

}  // namespace velmor::app
