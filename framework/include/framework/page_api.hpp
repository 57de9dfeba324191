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

// The framework's page API: creates `window.__VELMOR__`. The text holds the
// placeholder kInvokeKeyPlaceholder, which each web view replaces with its
// own key.
std::string_view page_api_script();
inline constexpr std::string_view kInvokeKeyPlaceholder = "__VELMOR_INVOKE_KEY__";

// The command with which a page fetches a large queued channel message; it is
// exempt from the authority (it only returns what was sent to that page).
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// The content type of an asset path, by its extension.
std::string content_type_for_path(std::string_view path);

}  // namespace velmor::framework
