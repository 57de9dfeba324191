/*
 * Moves a provider sign-in out of the main window into the shell's opener and brings the result
 * back through a deep link. guard_main_navigation stops the navigation, notes the time in
 * SignInState and opens the start page outside. The returning link reaches exchange_login_code by
 * the deep-link event or from the links already held at registration. That function accepts a code
 * only while a sign-in is pending, then sends the main window to a local page that carries the
 * exchange address.
 */
#include "app/links/sign_in_links.hpp"

#include "app/actions/page_actions.hpp"
#include "app/actions/platform_navigation.hpp"
#include "app/context/config.hpp"
#include "app/os.hpp"
#include "app/setup/main_window.hpp"
#include "app/windows/app_windows.hpp"
#include "framework/json.hpp"
#include "framework/page_api.hpp"
#include "framework/plugins/deep_link.hpp"
#include "system/url.hpp"
#include "util/log.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kSignInHost = "auth";
constexpr std::string_view kCodeName = "code";
constexpr std::string_view kSignInStartPath = "/desktop/login/start/";
constexpr std::string_view kExchangePath = "/desktop/login/exchange/";

const std::string kMain(kMainWindowLabel);

// The host as written in the link: the URL parser gives hosts in lower case,
// but the sign-in host is compared case-sensitively.
std::string_view written_host(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view authority = url.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// Takes the pending sign-in when there is one that has not run out.
bool take_pending_sign_in(const framework::AppHandle& app, Clock& clock) {
  auto* state = app.try_state<SignInState>();
  if (!state) return false;
  auto pending = state->pending_since.lock();
  // The time is cleared even when it has run out, so one started sign-in admits at most one link
  // and an expired one does not linger.
  const auto since = std::exchange(*pending, std::nullopt);
  return since && clock.now() - *since <= kSignInPendingFor;
}

}  // namespace

// Answers whether the main window may go on to the address. Unreadable addresses and other origins
// pass; file addresses are refused.
bool guard_main_navigation(const framework::AppHandle& app, const std::string& url,
                           const system::EnvLookup& env, Clock& clock) {
  auto target = system::Url::parse(url);
  if (!target) return true;
  if (target->scheme() == "file") return false;
  const system::Url root = platform_root(env);
  if (!target->same_origin(root)) return true;
  const std::string& path = target->path();
  // "/accounts/x/login/" is a provider's page and leaves the window; "/accounts/login/" also fits
  // both ends of the pattern, so it is excluded by name and stays inside.
  const bool provider_sign_in = path.size() >= 10 && path.starts_with("/accounts/") &&
                                path.ends_with("/login/") && path != "/accounts/login/";
  if (!provider_sign_in) return true;
  auto start = root.join(kSignInStartPath);
  if (!start) return true;
  start->set_query(
      system::form_urlencoded_pairs({{"via", path}, {"next", "/"}, {"app", "velmor"}}));
  // Stored before the shell is asked to open the page, so a link that returns at once already
  // finds the sign-in pending.
  if (auto* state = app.try_state<SignInState>()) *state->pending_since.lock() = clock.now();
  open_with_shell(start->to_string());
  return false;
}

void exchange_login_code(const framework::AppHandle& app, const std::string& url,
                         const system::EnvLookup& env, Clock& clock) {
  auto link = system::Url::parse(url);
  if (!link || link->scheme() != context::kDeepLinkScheme || !link->has_host() ||
      link->host() != kSignInHost || written_host(url) != kSignInHost) {
    return;
  }
  // Links for another scheme or host, or without a code, return before the pending sign-in is
  // taken, so they do not use it up.
  auto code = system::first_query_value(link->query().value_or(""), kCodeName);
  if (!code) return;
  if (!take_pending_sign_in(app, clock)) {
    // The code is never written down: only where the link pointed.
    log::info(kLoginLogTarget, "sign-in link ignored: no sign-in is pending",
              {log::f("scheme", link->scheme()), log::f("host", link->host())});
    return;
  }
  auto exchange = platform_root(env).join(kExchangePath);
  if (!exchange) return;
  exchange->set_query(system::form_urlencoded_pairs({{"code", *code}}));
  show_main_window(app);
  auto windows = app_windows(app);
  if (!windows->exists(kMain)) return;
  windows->navigate(kMain, local_signin_url(exchange->to_string()));
}

std::string local_index_url(const std::optional<std::string>& to) {
  std::string url = framework::local_url("/index.html");
  // The address is form-encoded, so its own "?" and "&" stay inside the value of "to".
  if (to) url += "?" + system::form_urlencoded_pairs({{"to", *to}});
  return url;
}

std::string local_signin_url(const std::string& to) {
  // Joining with "&" is right because "to" is given here, so local_index_url has already written
  // the "?".
  return local_index_url(to) + "&" + system::form_urlencoded_pairs({{"signin", "1"}});
}

void on_deep_link_urls(const framework::AppHandle& app, const std::string& payload,
                       const system::EnvLookup& env, Clock& clock) {
  // Parsing without exceptions: malformed text gives a discarded value, which the next test
  // catches.
  framework::Json links = framework::Json::parse(payload, nullptr, false);
  if (links.is_discarded() || !links.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& entry : links) {
    // One entry that is no string or no URL drops the whole list. Links are handled only after all
    // have passed, so no part of a bad list is acted on.
    if (!entry.is_string() || !system::Url::parse(entry.get<std::string>())) return;
    urls.push_back(entry.get<std::string>());
  }
  for (const auto& url : urls) exchange_login_code(app, url, env, clock);
}

void on_second_instance(const framework::AppHandle& app,
                        const std::vector<std::string>& arguments) {
  if (auto* deep_links = app.plugin<framework::DeepLinkPlugin>()) {
    if (auto link = deep_links->link_in_arguments(arguments)) {
      // The current link is replaced before the event goes out, so a listener that asks the plugin
      // finds the new one.
      deep_links->set_current({*link});
      app.emit(std::string(framework::kDeepLinkEvent), framework::Json::array({*link}));
    }
  }
  show_main_window(app);
}

void register_deep_links(const framework::AppHandle& app, Clock& clock) {
  // The listener lives in the application it points to: it holds it weakly.
  app.listen(std::string(framework::kDeepLinkEvent), [weak = framework::WeakAppHandle(app),
                                                      &clock](const framework::Json& payload) {
    if (auto live = weak.lock()) {
      on_deep_link_urls(live, framework::to_json_text(payload), system::process_env, clock);
    }
  });
  auto* deep_links = app.plugin<framework::DeepLinkPlugin>();
  if (!deep_links) return;
  // Links that came before the listener existed raise no event for it, so they are handled here
  // directly.
  for (const auto& link : deep_links->current()) {
    exchange_login_code(app, link, system::process_env, clock);
  }
  if (auto registered = deep_links->register_schemes(); !registered) {
    log::warn(kLoginLogTarget, "could not register the velmor:// scheme",
              {log::f("error", registered.error().text)});
  }
}

}  // namespace velmor::app
