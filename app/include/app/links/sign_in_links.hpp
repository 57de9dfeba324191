// Signing in through the browser and taking the result back: the main
// window's navigation guard, the sign-in link ("velmor://auth?code=…"), the
// links the desktop hands to the running program, and a second start of the
// program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

inline constexpr std::string_view kLoginLogTarget = "velmor_desktop::login";
// How long after the browser was sent to the sign-in start page its answer
// is taken.
inline constexpr std::chrono::minutes kSignInPendingFor{10};

// The sign-in this program started in the browser: when its start page was
// opened. A sign-in link is taken only while one is pending, and only once,
// so a link that some other page or program makes the desktop open cannot
// sign the main window into an account the user did not choose.
struct SignInState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::login::SignInState";
  Mutex<std::optional<Instant>> pending_since;
};

// The main window's navigation handler: answers whether the navigation may
// go ahead. File URLs are blocked; a provider's sign-in path on the platform
// ("/accounts/<provider>/login/") opens the platform's desktop sign-in start
// page in the browser instead, and that sign-in becomes the pending one.
bool guard_main_navigation(const framework::AppHandle& app, const std::string& url,
                           const system::EnvLookup& env = system::process_env,
                           Clock& clock = system_clock());

// A sign-in link shows the main window on the launch screen's signing-in
// state, which opens the platform's code-exchange page. Other links, and
// sign-in links without a pending sign-in, change nothing (the latter are
// logged by scheme and host).
void exchange_login_code(const framework::AppHandle& app, const std::string& url,
                         const system::EnvLookup& env = system::process_env,
                         Clock& clock = system_clock());

// The launch screen at the main window's local origin ("/index.html"); a
// given URL becomes its query value "to", which the launch screen opens.
std::string local_index_url(const std::optional<std::string>& to);
// The launch screen in its signing-in state, then opening `to`.
std::string local_signin_url(const std::string& to);

// The listener of "deep-link://new-url": a JSON array of URLs, each passed to
// exchange_login_code in order; anything else drops the whole event.
void on_deep_link_urls(const framework::AppHandle& app, const std::string& payload,
                       const system::EnvLookup& env = system::process_env,
                       Clock& clock = system_clock());

// A second start of the program: a single link of the program's scheme as
// its one argument becomes the current deep link and is announced; the main
// window comes forward in every case.
void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& arguments);

// The setup step: listen to the deep-link event, pass the links the program
// was started with to exchange_login_code, and make the program the desktop's
// handler of its scheme.
void register_deep_links(const framework::AppHandle& app, Clock& clock = system_clock());

}  // namespace velmor::app
