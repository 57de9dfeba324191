// The blocking tasks behind the page's permission requests (the commands
// onboarding_request and audio_request_permission): each maps the kind the
// page names to the microphone or the system-audio access request.
#pragma once

#include <functional>
#include <string>

#include "util/result.hpp"

namespace velmor::app {

// The two access requests a task may run; the program uses the audio
// components' own.
struct AccessRequests {
  std::function<Status()> microphone;
  std::function<Status()> system_audio;
};

AccessRequests audio_access_requests();

// onboarding_request: "microphone", "system_audio", or "accessibility" (which
// needs nothing here); any other kind fails with "unknown permission <kind>".
Status request_permission_task(std::string kind, const AccessRequests& requests);
Status request_permission_task(std::string kind);

// audio_request_permission: the same without "accessibility".
Status request_audio_permission_task(std::string kind, const AccessRequests& requests);
Status request_audio_permission_task(std::string kind);

}  // namespace velmor::app
