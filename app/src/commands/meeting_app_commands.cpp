/*
 * Answers the page's commands about meeting apps and shared screens: looking up icons, listing,
 * adding and removing custom apps, and capturing a meeting window. Handlers with slow work copy
 * what they need first, pass a task to call.blocking or call.blocking_or, and shape its result
 * into JSON in a second callback. The settings lock covers only short copies and edits, and
 * changes are saved after it is released. The candidate lister and the capturer are shared
 * pointers, so a running task keeps them alive.
 */
#include "app/commands/meeting_app_commands.hpp"

#include <algorithm>
#include <set>

#include "app/app_icon.hpp"
#include "app/product.hpp"
#include "app/sampler.hpp"
#include "app/state.hpp"
#include "util/ascii.hpp"
#include "util/panic.hpp"

namespace velmor::app {

Result<detect::ShareCapture> SystemScreenShareCapturer::capture(detect::Sampler& sampler,
                                                                bool reset) {
  {
    // The lock covers only the setup on first use. windows_ also serves as the sign that setup was
    // done: it is assigned only once the X11 capture has opened, so after a failed open the next
    // call tries again.
    std::lock_guard lock(m_);
    if (!windows_) {
      auto opened = detect::open_x11_window_capture();
      if (!opened) return fail(opened.error().text);
      windows_ = std::shared_ptr<detect::WindowCapture>(std::move(*opened));
      // The scanner shares ownership of the very window capture that is passed beside it to
      // capture_meeting_window below.
      scanner_ = detect::meeting_window_scanner(
          std::shared_ptr<detect::ProcessList>(detect::proc_process_list()), windows_,
          detect::atspi_bus_opener());
    }
  }
  // The sampler's lock orders the calls; the scanner and the window
  // capture serialise their own work.
  return detect::capture_meeting_window(sampler, reset, *scanner_, *windows_);
}

}  // namespace velmor::app

namespace velmor::app::commands {

namespace {

struct CandidateInputs {
  std::vector<CustomApp> custom_apps;
  std::vector<std::string> recent_mic_apps;
};

CandidateInputs candidate_inputs(const framework::AppHandle& app) {
  // The result is built while the guard is still held, so both lists are copied from one state of
  // the settings. The background tasks then read these copies and need no lock.
  auto settings = lock_part(app.state<AppState>().settings, "settings");
  return {settings->custom_apps, settings->recent_mic_apps};
}

Json candidate_json(const MeetingAppCandidate& c) {
  return Json{{"id", c.id}, {"name", c.name}, {"recent", c.recent}};
}

Json share_capture_json(const detect::ShareCapture& capture) {
  // All five keys are present in every answer, with null for a missing app or picture. The "off"
  // answer, for example, has null for app and jpeg and 0 for width and height.
  Json out = Json::object();
  out["status"] = capture.status;
  out["app"] = capture.app ? Json(*capture.app) : Json(nullptr);
  out["jpeg"] = capture.jpeg ? Json(*capture.jpeg) : Json(nullptr);
  out["width"] = capture.width;
  out["height"] = capture.height;
  return out;
}

// The one rule for comparing application ids in this file: "Org.Example" and "org.example" are the
// same application.
bool same_id(std::string_view a, std::string_view b) {
  return equals_ignoring_ascii_case(a, b);
}

Reply meeting_icons(CommandCall& call) {
  std::vector<std::string> ids = call.strings("ids");
  using Icons = std::map<std::string, std::optional<std::string>>;
  // blocking_or hands the whole Result to the callback, so a failed lookup is answered there with
  // an empty object instead of an error. An id that was looked up without finding an icon still
  // appears, with null as its value.
  return call.blocking_or<Icons>([ids = std::move(ids)] { return lookup_app_icons_task(ids); },
                                 [](Result<Icons> icons) -> Outcome {
                                   Json out = Json::object();
                                   if (!icons) return out;
                                   for (const auto& [id, icon] : *icons)
                                     out[id] = icon ? Json(*icon) : Json(nullptr);
                                   return out;
                                 });
}

Reply meeting_app_add(CommandCall& call, std::shared_ptr<MeetingAppCandidates> lister) {
  const auto requested = call.optional_string("id");
  // Without an id the command ends here with an error, before the settings are read or a task is
  // started.
  if (!requested) return Outcome(fail("not available on this system yet"));
  CandidateInputs inputs = candidate_inputs(call.app());
  // The answer callback holds its own copy of the handle, because call is only a reference in this
  // function.
  const framework::AppHandle app = call.app();
  return call.blocking<std::optional<MeetingAppCandidate>>(
      [lister, inputs = std::move(inputs), id = *requested] {
        return add_meeting_app_task(*lister, inputs.custom_apps, inputs.recent_mic_apps,
                                    kAppIdentifier, id);
      },
      [app](std::optional<MeetingAppCandidate> candidate) -> Outcome {
        // An empty optional means that the task ran but found nothing to add under this id. The
        // settings are still untouched at this point.
        if (!candidate) return fail("not an app that can be added");
        AppState& state = app.state<AppState>();
        {
          auto settings = lock_part(state.settings, "settings");
          // Checked again under the lock: two adds of one application that
          // raced through the candidate search store it once.
          const bool listed =
              std::any_of(settings->custom_apps.begin(), settings->custom_apps.end(),
                          [&](const CustomApp& c) { return same_id(c.id, candidate->id); });
          // An application that is already listed is not an error. If "zoom" is stored and the
          // candidate is "Zoom", nothing is pushed, an ignored entry "ZOOM" is still erased, the
          // settings are saved and the answer is "Zoom".
          if (!listed) settings->custom_apps.push_back({candidate->id, candidate->name});
          std::erase_if(settings->ignored_apps,
                        [&](const std::string& id) { return same_id(id, candidate->id); });
        }
        // The block above has ended, so the settings guard is released before saving starts.
        save_settings(state);
        return Json(candidate->id);
      });
}

Reply meeting_candidates(CommandCall& call, std::shared_ptr<MeetingAppCandidates> lister) {
  CandidateInputs inputs = candidate_inputs(call.app());
  return call.blocking_or<std::vector<MeetingAppCandidate>>(
      [lister, inputs = std::move(inputs)] {
        return list_meeting_candidates_task(*lister, inputs.custom_apps, inputs.recent_mic_apps,
                                            kAppIdentifier);
      },
      [](Result<std::vector<MeetingAppCandidate>> candidates) -> Outcome {
        Json out = Json::array();
        // A failed search gives the page an empty list, the same answer as a search that found
        // nothing.
        if (!candidates) return out;
        for (const auto& c : *candidates) out.push_back(candidate_json(c));
        return out;
      });
}

Outcome meeting_app_remove(CommandCall& call) {
  const std::string& id = call.string("id");
  AppState& state = call.app().state<AppState>();
  {
    auto settings = lock_part(state.settings, "settings");
    // Every entry that matches without regard to case goes, so "Zoom" and "zoom" would both be
    // erased. The count decides what follows: with 0 the function returns before it touches
    // ignored_apps or saves, so an id that is only ignored stays ignored.
    const size_t removed =
        std::erase_if(settings->custom_apps, [&](const CustomApp& c) { return same_id(c.id, id); });
    if (removed == 0) return fail("not an app you added");
    std::erase_if(settings->ignored_apps,
                  [&](const std::string& other) { return same_id(other, id); });
  }
  save_settings(state);
  return Json(nullptr);
}

Reply screen_share_capture(CommandCall& call, std::shared_ptr<ScreenShareCapturer> capturer) {
  // The guard is a temporary that ends with this statement, so the lock is not held during the
  // capture.
  const bool on =
      lock_part(call.app().state<AppState>().settings, "settings")->capture_shared_screens;
  if (!on) return Outcome(share_capture_json({"off", std::nullopt, std::nullopt, 0, 0}));
  Sampler* sampler = call.app().try_state<Sampler>();
  // A sampler that was never registered is a setup mistake, so it panics instead of returning a
  // command error. The check is reached only when the setting is on.
  if (!sampler) {
    panic("state() called before manage() for " + std::string(Sampler::kRegistryName));
  }
  const bool reset = call.boolean("reset");
  return call.blocking<Result<detect::ShareCapture>>(
      [capturer, sampler, reset] { return capturer->capture(sampler->state, reset); },
      [](Result<detect::ShareCapture> capture) -> Outcome {
        // The task's own result is a Result, so a failed capture reaches this callback and becomes
        // the command's error text.
        if (!capture) return fail(capture.error().text);
        return share_capture_json(*capture);
      });
}

}  // namespace

// Creating the capturer opens nothing yet; the window capture is opened by the first call to
// capture().
MeetingAppCommandParts system_meeting_app_command_parts() {
  return {std::make_shared<InstalledMeetingAppCandidates>(),
          std::make_shared<SystemScreenShareCapturer>()};
}

void register_meeting_app_commands(CommandRegistry& registry, MeetingAppCommandParts parts) {
  registry.add("app_meeting_icons", [](CommandCall& call) { return meeting_icons(call); });
  // Adding and listing use the same lister object, so both work from one source of candidates.
  registry.add("app_meeting_app_add", [lister = parts.candidates](CommandCall& call) {
    return meeting_app_add(call, lister);
  });
  registry.add("app_meeting_candidates", [lister = parts.candidates](CommandCall& call) {
    return meeting_candidates(call, lister);
  });
  registry.add("app_meeting_app_remove",
               [](CommandCall& call) -> Reply { return meeting_app_remove(call); });
  registry.add("app_screen_share_capture", [capturer = parts.screen_share](CommandCall& call) {
    return screen_share_capture(call, capturer);
  });
  registry.add("app_screen_share_permission",
               [](CommandCall&) -> Reply { return Outcome(Json(true)); });
}

}  // namespace velmor::app::commands
