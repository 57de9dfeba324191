// The one-shot prompt threads that the detect thread starts when meeting
// applications become active or the last one stops. Their bodies belong to
// the prompt cards: the setup hook manages CardPrompts before it starts the
// detect thread, which falls back to LoggedMeetingPrompts when none is
// managed.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace velmor::app {

class MeetingPrompts {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::prompt::MeetingPrompts";
  virtual ~MeetingPrompts() = default;

  // The body of the thread started for each newly active meeting application.
  // The application owns the thread: its shutdown requests `stop` and joins
  // it, so a body returns promptly once `stop` is requested.
  virtual void meeting_start_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                           std::string app_id, std::string display_name) = 0;
  // The body of the thread started when the last active meeting application
  // stopped; `generation` is DetectState's at that moment.
  virtual void meeting_end_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                         uint64_t generation) = 0;
};

// Writes each prompt to the log instead of showing a card.
class LoggedMeetingPrompts final : public MeetingPrompts {
 public:
  void meeting_start_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                   std::string app_id, std::string display_name) override;
  void meeting_end_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                 uint64_t generation) override;
};

}  // namespace velmor::app
