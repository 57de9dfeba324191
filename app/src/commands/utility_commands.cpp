/*
 * Answers small commands directly in their handlers, without a blocking task: version and system
 * name, copying text and opening the recordings folder. Commands with nothing to do on this
 * platform or in this build get a fixed value, null or an error.
 */
#include "app/commands/utility_commands.hpp"

#include <filesystem>
#include <system_error>

#include "app/os.hpp"
#include "app/product.hpp"
#include "framework/plugins/clipboard.hpp"
#include "util/panic.hpp"

namespace velmor::app::commands {

namespace {

constexpr std::string_view kRecordingsFolder = "recordings";

// A file-system error as the system describes it, with its number.
std::string os_error_text(const std::error_code& ec) {
  // On Linux, for example, error 13 reads "Permission denied (os error 13)".
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Outcome open_backups(CommandCall& call) {
  auto folder = call.app().app_data_dir();
  if (!folder) return fail(folder.error().text);
  const auto recordings = *folder / kRecordingsFolder;
  std::error_code ec;
  // Missing parent folders are created as well, and a folder that already exists is not an error.
  // The function returns false in that case, so ec is what tells success from failure.
  std::filesystem::create_directories(recordings, ec);
  if (ec) return fail(os_error_text(ec));
  open_with_shell(recordings.string());
  return Json(nullptr);
}

Outcome copy_text(CommandCall& call) {
  auto* clipboard = call.app().plugin<framework::ClipboardPlugin>();
  // A clipboard plug-in that was never registered is a setup mistake and panics, while a failed
  // write is an ordinary error that the page is told about.
  if (!clipboard) panic("state() called before manage() for the clipboard plug-in");
  if (auto written = clipboard->write_text(call.string("text")); !written) {
    return fail(written.error().text);
  }
  return Json(nullptr);
}

// Tells the page that the command succeeded without a result.
Outcome null_answer(CommandCall&) {
  return Json(nullptr);
}
// Unlike null_answer, this makes the call fail on the page's side.
Outcome debug_builds_only(CommandCall&) {
  return fail("debug builds only");
}

}  // namespace

Json app_info_answer() {
  Json answer = Json::object();
  answer["version"] = std::string(kVersion);
  answer["os"] = std::string(kOsName);
  return answer;
}

void register_utility_commands(CommandRegistry& registry) {
  registry.add("app_info", [](CommandCall&) -> Reply { return Outcome(app_info_answer()); });
  registry.add("app_copy_text", [](CommandCall& call) -> Reply { return copy_text(call); });
  registry.add("app_open_backups", [](CommandCall& call) -> Reply { return open_backups(call); });
  // This platform has no focus-mode settings page and no focus mode to ask.
  registry.add("app_open_focus_settings", [](CommandCall& c) -> Reply { return null_answer(c); });
  registry.add("app_focus_on", [](CommandCall&) -> Reply { return Outcome(Json(false)); });
  // The developer commands decode their arguments and do nothing more.
  registry.add("dev_log", [](CommandCall& c) -> Reply { return null_answer(c); });
  registry.add("dev_simulate", [](CommandCall& c) -> Reply { return null_answer(c); });
  registry.add("dev_deeplink", [](CommandCall& c) -> Reply { return null_answer(c); });
  registry.add("dev_card_answer", [](CommandCall& c) -> Reply { return debug_builds_only(c); });
  registry.add("dev_state", [](CommandCall& c) -> Reply { return debug_builds_only(c); });
  registry.add("dev_snapshot",
               [](CommandCall&) -> Reply { return Outcome(fail("debug builds on macOS only")); });
}

}  // namespace velmor::app::commands
