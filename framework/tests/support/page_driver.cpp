/*
 * Runs scripts in a web view's page and turns the event loop until the answer arrives, so that
 * asynchronous page work reads like a plain call in a test. Waiting for a page and invoking a
 * command both go through eval(), which carries values across as JSON text. The servers behind
 * those pages are started here too, and trust() needs a platform whose start succeeded, since it
 * reads the HTTPS server's certificate.
 */
#include "page_driver.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "framework/event_loop.hpp"

namespace velmor::testing {

using framework::Json;

std::optional<std::string> integration_skip_reason() {
  const char* env = std::getenv("VELMOR_TEST_ENV");
  if (!env || !*env) return "needs the integration environment (run under scripts/test-env)";
  return std::nullopt;
}

// Any non-empty value of CI counts, even "false".
bool remote_pages_required() {
  const char* ci = std::getenv("CI");
  return (ci && *ci) || geteuid() == 0;
}

// The line break after the script keeps a trailing // comment in it from swallowing the closing
// bracket. For "return 1 + 1" the page answers the text "2", parsed here to the number 2; a script
// that returns nothing gives null.
Result<Json> eval(const framework::Window& window, const std::string& script,
                  std::chrono::milliseconds timeout) {
  // The page writes the JSON text itself: values handed back from the page
  // do not keep the order of object members.
  const std::string wrapped = "const value = await (async () => {\n" + script + "\n})();\n" +
                              "return value === undefined ? 'null' : JSON.stringify(value);";
  // Shared with the callback, which may still run after this function gave up at the timeout and
  // its locals are gone.
  auto result = std::make_shared<std::optional<Result<Json>>>();
  window.eval_async(wrapped, [result](Result<Json> r) { *result = std::move(r); });
  if (!framework::run_until([&] { return result->has_value(); }, timeout)) {
    return fail("the page did not answer in time");
  }
  if (!**result) return fail((*result)->error().text);
  const Json& text = ***result;
  if (!text.is_string()) return fail("the page answered no JSON text");
  // Parses without exceptions: bad text gives a discarded value, turned into an error below.
  Json value = Json::parse(text.get<std::string>(), nullptr, false);
  if (value.is_discarded()) return fail("the page answered no JSON text");
  return value;
}

bool wait_for_page(const framework::Window& window, const std::string& url_prefix,
                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checked only between rounds, so the last eval() and pause can run about 2 s past the timeout.
  while (std::chrono::steady_clock::now() < deadline) {
    // Ask the document itself: right after a commit a script can still
    // reach the one before.
    auto state =
        eval(window, "return [location.href, document.readyState]", std::chrono::seconds(2));
    if (state && state->is_array() && (*state)[0].get<std::string>().starts_with(url_prefix) &&
        (*state)[1] == "complete") {
      return true;
    }
    // A condition that is never true makes this a 20 ms pause in which the loop keeps turning and
    // the page can go on loading.
    framework::run_until([] { return false; }, std::chrono::milliseconds(20));
  }
  return false;
}

Result<Json> invoke_from_page(const framework::Window& window, const std::string& command,
                              const Json& args) {
  // As JSON text the name and arguments are valid JavaScript literals, quotes included. A rejected
  // command is caught and becomes a successful result with "err"; the call itself fails only when
  // eval() does.
  const std::string script = "try { return {ok: await window.__VELMOR__.invoke(" +
                             framework::to_json_text(command) + ", " +
                             framework::to_json_text(args) + ")}; } catch (e) { return {err: e}; }";
  return eval(window, script);
}

Result<TestPlatform> TestPlatform::start(const std::string& page,
                                         const std::vector<std::string>& paths) {
  TestPlatform platform;
  auto https =
      TestServer::start_https({"app.velmor.localhost", "velmor.localhost", "other.localhost"}, 443);
  if (!https) return fail(https.error().text);
  auto http = TestServer::start_http();
  if (!http) return fail(http.error().text);
  platform.https = std::move(*https);
  platform.http = std::move(*http);
  for (auto* server : {platform.https.get(), platform.http.get()}) {
    server->serve("/", {"text/html", page});
    for (const auto& path : paths) server->serve(path, {"text/html", page});
  }
  return platform;
}

// Stops at the first host that is refused; hosts allowed before it stay allowed.
Status TestPlatform::trust(const framework::AppHandle& app) const {
  for (std::string host : {"app.velmor.localhost", "velmor.localhost", "other.localhost"}) {
    if (auto s = app.allow_tls_certificate_for_host(https->certificate_pem(), host); !s) return s;
  }
  return {};
}

std::string TestPlatform::http_url() const {
  return "http://app.velmor.localhost:" + std::to_string(http->port()) + "/";
}

}  // namespace velmor::testing
