/*
 * Assembles the application context from configuration, icon, package data, command authority and
 * embedded assets, and can run that work on a thread with a stack size of its own. A command
 * authority that cannot be built panics. If the thread cannot start or ends without a context, the
 * process exits with status 101.
 */
#include "app/context/app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "util/panic.hpp"

namespace velmor::app::context {

std::vector<std::string> AppContext::page_api_scripts(std::string_view framework_page_api) const {
  std::vector<std::string> scripts;
  // The framework's script comes first, and the plug-in scripts follow in their stored order.
  scripts.emplace_back(framework_page_api);
  for (const auto& script : plugin_page_api_scripts) scripts.push_back(script.text);
  return scripts;
}

AppContext build_app_context(std::string_view platform_domain, IconSource& icons) {
  AppContext context;
  context.config = build_config();
  context.default_window_icon = load_default_window_icon(icons);
  context.package_info = build_package_info();
  auto authority = build_command_authority(platform_domain, build_manifest_table());
  if (!authority) panic(authority.error().text);
  // Copies of the context share this one authority, which is const from here on.
  context.authority = std::make_shared<const CommandAuthority>(std::move(*authority));
  context.assets = embedded_assets();
  context.csp_script_hashes = csp_script_hashes();
  context.csp_inline_script_hashes = csp_inline_script_hashes();
  context.plugin_page_api_scripts = plugin_page_api_scripts(context.manifests());
  return context;
}

AppContext build_app_context() {
  auto icons = make_embedded_icon_source();
  return build_app_context(builtin_platform_domain(), *icons);
}

AppContext create_app_context_on_context_thread(std::function<AppContext()> build,
                                                ThreadSpawner spawn) {
  std::optional<AppContext> context;
  // The lambda refers to the local context and build, so the thread must be joined before either
  // is read or goes out of scope.
  auto thread = spawn(ThreadOptions{std::string(kContextThreadName), kContextThreadStackSize},
                      [&](std::stop_token) { context.emplace(build()); });
  if (!thread) {
    auto where = std::source_location::current();
    report_panic(PanicInfo{where.file_name(), where.line(), where.column(),
                           "unable to create thread with 8MiB stack: " + thread.error().text});
    // _Exit runs no exit handlers and may leave buffered output unwritten, so all streams are
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  thread->join();
  if (!context) {
    // The thread's panic record is already written; the build cannot go on.
    std::fputs("the generated context panicked during its creation\n", stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*context);
}

}  // namespace velmor::app::context
