#include "permission_requests.hpp"

#include "audio-actual/access.hpp"

namespace velmor::app {

namespace {

// Kinds are compared exactly: "Microphone" is not a known kind.
Status run_audio_request(const std::string& kind, const AccessRequests& requests) {
  if (kind == "microphone") return requests.microphone();
  if (kind == "system_audio") return requests.system_audio();
  return fail("unknown permission " + kind);
}

}  // namespace

AccessRequests audio_access_requests() {
  return {[] { return audio::request_mic_access(); },
          [] { return audio::request_system_audio_access(); }};
}

Status request_permission_task(std::string kind, const AccessRequests& requests) {
  if (kind == "accessibility") return {};
  return run_audio_request(kind, requests);
}

Status request_permission_task(std::string kind) {
  return request_permission_task(std::move(kind), audio_access_requests());
}

Status request_audio_permission_task(std::string kind, const AccessRequests& requests) {
  return run_audio_request(kind, requests);
}

Status request_audio_permission_task(std::string kind) {
  return request_audio_permission_task(std::move(kind), audio_access_requests());
}

}  // namespace velmor::app
