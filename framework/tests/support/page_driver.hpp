// Helpers for integration tests that drive real web views: run scripts in a
// page and wait for what they answer, turning the event loop meanwhile.
#pragma once

#include <chrono>
#include <string>

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "test_server.hpp"
#include "util/result.hpp"

namespace velmor::testing {

// Why an integration test cannot run here, or nothing when it can.
std::optional<std::string> integration_skip_reason();

// Whether the remote-page tests must run: under CI (the variable CI is set)
// or as the superuser, who may bind port 443, a test platform that cannot
// start is a failure; elsewhere those tests are skipped.
bool remote_pages_required();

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

// Starts the test platform in a test's SetUp: a failure to start fails the
// test where remote_pages_required(), and skips it elsewhere.
#define VELMOR_START_TEST_PLATFORM(platform, ...)                            \
  do {                                                                       \
    auto started_ = ::velmor::testing::TestPlatform::start(__VA_ARGS__);     \
    if (!started_) {                                                         \
      if (::velmor::testing::remote_pages_required())                        \
        FAIL() << "no test platform servers: " << started_.error().text;     \
      GTEST_SKIP() << "no test platform servers: " << started_.error().text; \
    }                                                                        \
    platform = std::move(*started_);                                         \
  } while (false)

// The test platform: HTTPS on 127.0.0.1:443 for app.velmor.localhost,
// velmor.localhost and other.localhost (the resolver sends every *.localhost
// name to loopback), and plain HTTP on a free port; both serve `page` at "/"
// and at `paths`.
struct TestPlatform {
  std::unique_ptr<TestServer> https;
  std::unique_ptr<TestServer> http;

  static Result<TestPlatform> start(const std::string& page, const std::vector<std::string>& paths);
  // Makes the application's web views trust the HTTPS server's certificate.
  Status trust(const framework::AppHandle& app) const;
  // The HTTP server's root under the platform's host name.
  std::string http_url() const;
};

}  // namespace velmor::testing
