// The platform's address and the filters that keep the main window on the
// platform: which paths may be reopened at the next start and which links may
// leave the program.
#pragma once

#include <string>
#include <string_view>

#include "system/environment.hpp"
#include "system/url.hpp"

namespace velmor::app {

// The platform base URL: "VELMOR_URL" when it is set and parses as an
// absolute URL, else the built-in default of the build. Read afresh on every
// call.
system::Url platform_base_url(const system::EnvLookup& env = system::process_env);

// The platform base URL with the path "/" and no query or fragment.
system::Url platform_root(const system::EnvLookup& env = system::process_env);

// Whether a page path may be stored as last_path and reopened at the next
// start: "/" or a path of up to 512 bytes that begins with "/" but not "//",
// holds no backslash and no control character (a browser would read either
// as leaving the path, e.g. "/\evil.example/"), and is not under
// "/accounts/" or "/desktop/", nor begins with "/login" or "/logout".
bool is_restorable_path(std::string_view path);

// The windows whose size, position and maximized state are kept between
// runs: exactly "main" and "recorder".
bool is_app_window_label(const std::string& label);

// The main window's new-window handler: http, https and mailto links are
// handed to the desktop's default program; no window is ever opened.
void is_openable_link(const std::string& url);

}  // namespace velmor::app
