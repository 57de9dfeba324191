#include "app/onboarding/onboarding_commands.hpp"

#include "app/os.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "app/ui_text.hpp"
#include "framework/plugins/autostart.hpp"
#include "permission_requests.hpp"
#include "util/panic.hpp"

namespace velmor::app::commands {

namespace {

constexpr std::string_view kMicrophoneKind = "microphone";

framework::AutostartPlugin& autostart(const framework::AppHandle& app) {
  auto* plugin = app.plugin<framework::AutostartPlugin>();
  if (!plugin) panic("state() called before manage() for the autostart plug-in");
  return *plugin;
}

Reply status(CommandCall& call, const std::function<PermissionStatus()>& probe) {
  framework::AppHandle app = call.app();
  return call.blocking<PermissionStatus>(probe, [app](PermissionStatus status) -> Outcome {
    AppState& state = app.state<AppState>();
    Json answer = Json::object();
    answer["lang"] = current_language(state);
    answer["microphone"] = std::string(permission_word(status[0]));
    answer["system_audio"] = std::string(permission_word(status[1]));
    answer["accessibility"] = std::string(permission_word(status[2]));
    auto enabled = autostart(app).is_enabled();
    answer["autostart"] = enabled && *enabled;
    answer["detect_meetings"] = lock_part(state.settings, "settings")->detect_meetings;
    return answer;
  });
}

Reply request(CommandCall& call, std::function<Status(const std::string&)> request) {
  return call.blocking<Status>(
      [request = std::move(request), kind = call.string("kind")] { return request(kind); },
      [](Status done) -> Outcome {
        if (!done) return fail(done.error().text);
        return Json(nullptr);
      });
}

// The desktop asks no consent for the microphone; what the user may need is
// where the microphone is chosen and its level set, the sound settings.
Outcome open_settings(CommandCall& call) {
  if (call.string("kind") == kMicrophoneKind) open_sound_settings();
  return Json(nullptr);
}

Outcome set(CommandCall& call) {
  const framework::AppHandle& app = call.app();
  const std::string& key = call.string("key");
  const bool on = call.boolean("on");
  if (key == "detect") {
    AppState& state = app.state<AppState>();
    lock_part(state.settings, "settings")->detect_meetings = on;
    save_settings(state);
    tray::refresh_tray(app);
  } else if (key == "autostart") {
    auto& plugin = autostart(app);
    // A failure is not the page's business; the next status shows the truth.
    ignore_failure(on ? plugin.enable() : plugin.disable());
    tray::refresh_tray(app);
  }
  return Json(nullptr);
}

Outcome done(CommandCall& call) {
  AppState& state = call.app().state<AppState>();
  lock_part(state.settings, "settings")->onboarded = true;
  save_settings(state);
  return Json(nullptr);
}

}  // namespace

OnboardingParts system_onboarding_parts() {
  OnboardingParts parts;
  parts.probe_permissions = [] { return probe_permission_status(); };
  parts.request_permission = [](const std::string& kind) { return request_permission_task(kind); };
  return parts;
}

void register_onboarding_commands(CommandRegistry& registry, OnboardingParts parts) {
  registry.add("onboarding_status", [probe = parts.probe_permissions](CommandCall& call) {
    return status(call, probe);
  });
  registry.add("onboarding_request",
               [req = parts.request_permission](CommandCall& call) { return request(call, req); });
  registry.add("onboarding_open_settings",
               [](CommandCall& call) -> Reply { return open_settings(call); });
  registry.add("onboarding_set", [](CommandCall& call) -> Reply { return set(call); });
  registry.add("onboarding_done", [](CommandCall& call) -> Reply { return done(call); });
}

}  // namespace velmor::app::commands
