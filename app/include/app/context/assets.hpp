// The page assets built into the program: the launch screen and the error
// bar, stored brotli-compressed and decompressed only when served.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmor::app::context {

struct EmbeddedAsset {
  std::string_view path;    // "/index.html", "/error-bar.js"
  std::string_view brotli;  // one brotli stream
};

// The asset table, in path order.
std::span<const EmbeddedAsset> embedded_assets();
// Exact, case-sensitive path lookup; nothing for any other path.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// Decompresses one brotli stream; fails on a corrupt or truncated stream.
Result<std::string> decompress_brotli(std::string_view compressed);

// The content type an asset is served with, from its path's extension.
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string body;
  std::string content_type;
};
// What the local origin answers for a request path: the asset of that path,
// or the launch screen for any path not in the table ("/" included). Query
// and fragment, if the path still carries them, play no part.
Result<ServedAsset> serve_embedded_asset(std::string_view path);

// The error-bar script, as the main window injects it into every page.
std::string_view error_bar_script();

// Content-security-policy source expressions of the scripts ("'sha256-…'"),
// and per HTML page the hashes of its inline scripts (none).
std::vector<std::string> csp_script_hashes();
std::map<std::string, std::vector<std::string>> csp_inline_script_hashes();

}  // namespace velmor::app::context
