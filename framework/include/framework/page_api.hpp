// The page API script and the local origin of the embedded assets.
#pragma once

#include <string>
#include <string_view>

namespace velmor::framework {

// The scheme and origin under which the embedded page assets are served.
inline constexpr std::string_view kLocalScheme = "velmor-local";
inline constexpr std::string_view kLocalOrigin = "velmor-local://localhost";

// The URL of an embedded asset: the local origin and `path` ("index.html"
// and "/index.html" both give ".../index.html").
std::string local_url(std::string_view path);
// Whether `url` is a page of the embedded assets.
bool is_local_url(std::string_view url);

// The framework's page API: creates `window.__VELMOR__` in the page's own
// script world. It holds no key; its calls go to the bridge.
std::string_view page_api_script();

// The bridge between the page API and the program: runs in the script world
// kBridgeWorld of the top frame, where alone the message handlers
// kBridgeHandler (calls) and kKeyHandler (the page's invoke key, answered
// only for pages the authority admits) exist.
std::string_view page_bridge_script();
inline constexpr const char* kBridgeWorld = "velmor-bridge";
inline constexpr const char* kBridgeHandler = "velmor";
inline constexpr const char* kKeyHandler = "velmorKey";

// The command with which a page fetches a large queued channel message; it is
// exempt from the authority (it only returns what was sent to that page).
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// The content type of an asset path, by its extension.
std::string content_type_for_path(std::string_view path);

}  // namespace velmor::framework
