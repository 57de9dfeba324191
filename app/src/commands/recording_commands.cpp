#include "app/commands/recording_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/recording.hpp"
#include "app/state.hpp"
#include "permission_requests.hpp"
#include "velmor-audio/recording.hpp"
#include "velmor-audio/summary.hpp"

namespace velmor::app::commands {

namespace {

using Platform = std::shared_ptr<const audio_plugin::RecordingPlatform>;

Outcome audio_start(CommandCall& call, const audio_plugin::RecordingPlatform& platform) {
  const framework::AppHandle& app = call.app();
  AppState& state = app.state<AppState>();
  audio_plugin::StartSettings settings;
  {
    auto current = lock_part(state.settings, "settings");
    settings = {current->backup_days, current->keep_raw_mic, current->aec_engine};
  }
  const auto data_dir = app_data_dir(platform.env);
  // The page's channel takes frames without waiting for the page or for
  // the main thread, which a later stop keeps busy until the loop has ended.
  audio_plugin::FrameSink frames = [channel = call.channel("onFrame")](std::vector<uint8_t> frame) {
    (void)channel.send_bytes(frame);
  };
  Result<audio_plugin::AudioStartAnswer> started = [&]() -> Result<audio_plugin::AudioStartAnswer> {
    auto slot = state.recording.lock();
    if (slot.poisoned()) return fail(std::string(kPoisonedLockText));
    return audio_plugin::audio_start(*slot, settings, data_dir, platform, std::move(frames),
                                     call.optional_string("micDevice"),
                                     call.optional_boolean("echoControl"));
  }();
  if (!started) return fail(started.error().text);
  recording_started(app);
  return audio_plugin::start_answer(*started);
}

Outcome audio_stop(CommandCall& call, const audio_plugin::RecordingPlatform& platform) {
  const framework::AppHandle& app = call.app();
  AppState& state = app.state<AppState>();
  auto taken = take_recording(state);
  if (!taken) return fail(taken.error().text);
  if (!*taken) return Json(nullptr);

  // Blocks the event loop until the capture loop has finished its last
  // block and closed the backups; nothing the loop waits for needs it.
  return audio_plugin::stop_answer(finish_recording(app, std::move(*taken), platform.clock->now()));
}

Reply audio_room_unheard(CommandCall& call) {
  if (!is_recording(call.app().state<AppState>())) return Outcome(Json::array());
  // Nothing on this platform tells which sounds the room lane missed.
  return call.blocking<bool>([] { return true; }, [](bool) -> Outcome { return Json::array(); });
}

Json audio_devices(const audio_plugin::RecordingPlatform& platform) {
  Json answer = Json::object();
  answer["default"] = platform.default_mic_name();
  answer["mics"] = platform.mic_devices->list_mic_devices();
  return answer;
}

Reply audio_permissions(CommandCall& call, std::function<PermissionStatus()> probe) {
  return call.blocking<PermissionStatus>(std::move(probe), [](PermissionStatus status) -> Outcome {
    Json answer = Json::object();
    answer["system_audio"] = std::string(permission_word(status[1]));
    return answer;
  });
}

Reply audio_request_permission(CommandCall& call,
                               std::function<Status(const std::string&)> request) {
  return call.blocking<Status>(
      [request = std::move(request), kind = call.string("kind")] { return request(kind); },
      [](Status done) -> Outcome {
        if (!done) return fail(done.error().text);
        return Json(nullptr);
      });
}

}  // namespace

RecordingCommandParts system_recording_command_parts() {
  RecordingCommandParts parts;
  parts.platform = std::make_shared<const audio_plugin::RecordingPlatform>(
      audio_plugin::system_recording_platform());
  parts.probe_permissions = [] { return probe_permission_status(); };
  parts.request_permission = [](const std::string& kind) {
    return request_audio_permission_task(kind);
  };
  return parts;
}

void register_recording_commands(CommandRegistry& registry, RecordingCommandParts parts) {
  Platform platform = parts.platform;
  registry.add("audio_start",
               [platform](CommandCall& call) -> Reply { return audio_start(call, *platform); });
  registry.add("audio_stop",
               [platform](CommandCall& call) -> Reply { return audio_stop(call, *platform); });
  // Neither the room lane's volume nor its availability exists on this
  // platform; the page gets fixed answers.
  registry.add("audio_room_volume", [](CommandCall&) -> Reply { return Outcome(Json(false)); });
  registry.add("audio_room_available", [](CommandCall&) -> Reply { return Outcome(Json(false)); });
  registry.add("audio_room_unheard", [](CommandCall& call) { return audio_room_unheard(call); });
  registry.add("audio_room_widen", [](CommandCall& call) -> Reply {
    // A poisoned slot answers as if nothing recorded.
    auto slot = call.app().state<AppState>().recording.lock();
    return Outcome(Json(!slot.poisoned() && *slot && (*slot)->widen_room()));
  });
  // The lists come from the audio server, which may be slow to answer: the
  // event loop never waits for it.
  registry.add("audio_devices", [platform](CommandCall& call) -> Reply {
    return call.blocking<Json>([platform] { return audio_devices(*platform); },
                               [](Json answer) -> Outcome { return answer; });
  });
  registry.add("audio_permissions", [probe = parts.probe_permissions](CommandCall& call) {
    return audio_permissions(call, probe);
  });
  registry.add("audio_request_permission", [request = parts.request_permission](CommandCall& call) {
    return audio_request_permission(call, request);
  });
}

}  // namespace velmor::app::commands
