/*
 * Routes permission names through both request functions with a fake pair of access requests, then
 * compares the error texts and the requests made. The fake microphone request fails and the fake
 * system audio request succeeds, so the table shows both outcomes coming back to the caller
 * unchanged.
 */
#include "permission_requests.hpp"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

struct Calls {
  std::vector<std::string> made;
  AccessRequests requests() {
    // Both lambdas keep a pointer to this object, so it must outlive the requests it hands out.
    return {[this]() -> Status {
              made.push_back("microphone");
              return fail("no input device found");
            },
            [this]() -> Status {
              made.push_back("system_audio");
              return {};
            }};
  }
};

// "" stands for success, anything else for the error text.
std::string outcome(const Status& s) {
  return s ? "" : s.error().text;
}

TEST(PermissionRequests, KindsMapToTheAccessRequests) {
  struct Case {
    const char* kind;
    const char* onboarding;  // request_permission_task
    const char* audio;       // request_audio_permission_task
    // One list for both functions: a kind that each of them forwards appears twice, a kind that
    // neither forwards leaves it empty.
    std::vector<std::string> calls;
  } cases[] = {
      {"microphone",
       "no input device found",
       "no input device found",
       {"microphone", "microphone"}},
      {"system_audio", "", "", {"system_audio", "system_audio"}},
      {"accessibility", "", "unknown permission accessibility", {}},
      {"camera", "unknown permission camera", "unknown permission camera", {}},
      {"Microphone", "unknown permission Microphone", "unknown permission Microphone", {}},
      {"", "unknown permission ", "unknown permission ", {}},
  };
  for (const auto& c : cases) {
    Calls calls;
    EXPECT_EQ(outcome(request_permission_task(c.kind, calls.requests())), c.onboarding) << c.kind;
    EXPECT_EQ(outcome(request_audio_permission_task(c.kind, calls.requests())), c.audio) << c.kind;
    EXPECT_EQ(calls.made, c.calls) << c.kind;
  }
}

}  // namespace
}  // namespace velmor::app
