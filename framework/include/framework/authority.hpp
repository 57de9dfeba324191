// What the framework asks before it runs any page call: may this page, in this
// window, invoke this command? The application context supplies the answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmor::framework {

// Where a page call comes from.
struct CallSite {
  std::string window_label;   // e.g. "main", "recorder", "stage-…"
  std::string webview_label;  // the web view's own label (same as the window's here)
  bool local_page = false;    // served from the program's own embedded assets
  std::string page_url;       // the page's committed URL (for remote pages)
};

// Admits the call (ok) or refuses it with the text the page sees,
// "Command <invoke name> not allowed by ACL".
using AuthorityCheck = std::function<Status(std::string_view invoke_name, const CallSite& site)>;

}  // namespace velmor::framework
