// Helpers for integration tests that drive real web views: run scripts in a
// page and wait for what they answer, turning the event loop meanwhile.
#pragma once

#include <chrono>
#include <string>

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "util/result.hpp"

namespace velmor::testing {

// Why an integration test cannot run here, or nothing when it can.
std::optional<std::string> integration_skip_reason();

// Runs `script` as the body of an async function in the window's page and
// waits for its JSON result.
Result<framework::Json> eval(const framework::Window& window, const std::string& script,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Waits until the page at a URL starting with `url_prefix` has loaded
// (document complete).
bool wait_for_page(const framework::Window& window, const std::string& url_prefix,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Invokes a command from the page; the result is {"ok": value} or {"err": text}.
Result<framework::Json> invoke_from_page(const framework::Window& window,
                                         const std::string& command,
                                         const framework::Json& args = framework::Json::object());

}  // namespace velmor::testing
