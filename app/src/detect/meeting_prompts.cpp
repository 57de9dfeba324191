/*
 * Stands in for prompts by writing log lines: each method logs its event and returns at once, so
 * the thread running it ends without waiting or using its stop token.
 */
#include "app/detect/meeting_prompts.hpp"

#include "app/detect/detect_thread.hpp"
#include "util/log.hpp"

namespace velmor::app {

void LoggedMeetingPrompts::meeting_start_prompt_thread(framework::AppHandle, std::stop_token,
                                                       std::string app_id,
                                                       std::string display_name) {
  log::info(kDetectLogTarget, "meeting started; no prompt cards in this build",
            {log::f("app_id", app_id), log::f("name", display_name)});
}

void LoggedMeetingPrompts::meeting_end_prompt_thread(framework::AppHandle, std::stop_token,
                                                     uint64_t generation) {
  // The generation is logged as received, without comparing it to the current detect state.
  log::info(kDetectLogTarget, "meeting ended; no prompt cards in this build",
            {log::f("generation", generation)});
}

}  // namespace velmor::app
