// The application context: the one read-only record the program hands to the
// framework when it builds the application. Built once at start-up on its
// own thread; nothing changes it afterwards.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/assets.hpp"
#include "app/context/authority.hpp"
#include "app/context/config.hpp"
#include "app/context/page_api_scripts.hpp"
#include "app/context/window_icon.hpp"
#include "util/thread.hpp"

namespace velmor::app::context {

struct AppContext {
  Config config;
  PackageInfo package_info;
  std::optional<WindowIcon> default_window_icon;
  // No application icon and no tray icon image are built in.
  std::optional<WindowIcon> app_icon;
  std::optional<WindowIcon> tray_icon;
  // Pages talk to the program directly, without an isolation frame.
  bool isolation_pattern = false;

  // The resolved command authority; it carries the manifest table.
  std::shared_ptr<const CommandAuthority> authority;

  std::span<const EmbeddedAsset> assets;
  std::vector<std::string> csp_script_hashes;
  std::map<std::string, std::vector<std::string>> csp_inline_script_hashes;

  // The plug-ins' page-API wrappers (seven); the framework's own page API
  // comes first and is the framework's.
  std::vector<PageApiScript> plugin_page_api_scripts;

  const ManifestTable& manifests() const { return authority->manifests(); }
  framework::AuthorityCheck authority_check() const { return context::authority_check(authority); }
  std::function<bool(const framework::CallSite&)> page_admission() const {
    return context::page_admission(authority);
  }
  // The eight page-API scripts in the order they are injected.
  std::vector<std::string> page_api_scripts(std::string_view framework_page_api) const;
};

// Builds the context for the built-in platform domain and the program's own
// icon. Runs on the context thread; a fault in the fixed data panics.
AppContext build_app_context();
// The same for another platform domain and icon source (tests use
// "velmor.localhost" and a scripted icon).
AppContext build_app_context(std::string_view platform_domain, IconSource& icons);

inline constexpr size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "generated-context-creation";

using ThreadSpawner =
    std::function<Result<Thread>(ThreadOptions, std::function<void(std::stop_token)>)>;

// Runs `build` on a thread with an 8 MiB stack while the caller waits, and
// answers its context. Both failures end the process with status 101: a
// thread that cannot be started ("unable to create thread with 8MiB stack: "
// and the reason, through the panic hook), and a build that panics (its
// record under the thread's name, then one line on standard error).
AppContext create_app_context_on_context_thread(
    std::function<AppContext()> build = [] { return build_app_context(); },
    ThreadSpawner spawn = &Thread::spawn);

}  // namespace velmor::app::context
