/*
 * Lets a page open, close, pop in and pin the recorder window through registered commands. Opening
 * checks the address first, then resets the shared flags the floater's tick reads, and only then
 * reuses or builds the window. Closing goes through the floater's close_recorder_window, so it is
 * marked as the app's own doing.
 */
#include "app/floater/recorder_commands.hpp"

#include "app/actions/page_actions.hpp"
#include "app/floater/floater.hpp"
#include "app/floater/recorder_flags.hpp"
#include "app/setup/main_window.hpp"
#include "app/setup/platform_navigation.hpp"
#include "app/stage/stage_commands.hpp"
#include "app/windows/app_windows.hpp"
#include "system/url.hpp"

namespace velmor::app::floater {

namespace {

using commands::CommandCall;
using commands::Outcome;
using commands::Reply;
using framework::Json;

constexpr std::string_view kRecordingsPath = "/recordings/";

Outcome recorder_open(const framework::AppHandle& app, const std::string& url) {
  // A refused address returns before any flag is written, so a bad call does not change what the
  // floater does.
  if (auto page = check_recording_page(url); !page) return fail(page.error().text);
  RECORDER_CLOSED_BY_USER = false;
  // Read before the window is shown or built, so the value describes the focus at the moment of
  // the request.
  MAIN_FOCUSED_AT_RECORDER_OPEN = main_window_is_focused(app);

  auto windows = app_windows(app);
  const std::string label(kRecorderWindowLabel);
  const std::string wanted = system::normalize_url(url);
  if (windows->exists(label)) {
    auto shown = windows->url(label);
    // Both addresses are compared in normalized form, so a mere difference in spelling does not
    // reload a page that is already open.
    if (!shown || system::normalize_url(*shown) != wanted) windows->navigate(label, wanted);
    windows->show(label);
    return Json(nullptr);
  }
  framework::WindowBuilder builder(label, framework::WebviewUrl::remote(wanted));
  builder.title(std::string(kRecorderTitle))
      .inner_size(kRecorderWidth, kRecorderHeight)
      .min_inner_size(kRecorderMinWidth, kRecorderMinHeight)
      .always_on_top(true)
      .minimizable(false)
      .maximizable(false)
      .focused(false)
      .user_agent(std::string(kMainWindowUserAgent));
  // The corner is that of the window's frame: the frame keeps the margin.
  if (auto at = recorder_position(primary_or_fallback(*displays(app)))) {
    builder.position(at->x, at->y, framework::PositionAnchor::BottomRight);
  }
  if (auto built = windows->build(builder); !built) return fail(built.error().text);
  return Json(nullptr);
}

}  // namespace

Status check_recording_page(std::string_view url, const system::EnvLookup& env) {
  auto parsed = system::Url::parse(url);
  if (!parsed) return fail(std::string(kBadUrl));
  if (!parsed->same_origin(platform_base_url(env)) ||
      parsed->path().substr(0, kRecordingsPath.size()) != kRecordingsPath) {
    return fail(std::string(kNotARecordingPage));
  }
  return {};
}

// Display values are divided by the scale to get logical units before the recorder's size and
// margin come off. A display at x 0, 3840 wide at scale 2, has its right edge at 1920. Without a
// display the builder gets no position.
std::optional<framework::LogicalPosition> recorder_position(const std::optional<Monitor>& display) {
  if (!display) return std::nullopt;
  const double scale = display->scale_factor;
  return framework::LogicalPosition{
      display->position.x / scale + display->size.width / scale - kRecorderWidth - kRecorderMargin,
      display->position.y / scale + display->size.height / scale - kRecorderHeight -
          kRecorderMargin};
}

void register_recorder_commands(commands::CommandRegistry& registry) {
  registry.add("app_recorder_open", [](CommandCall& call) -> Reply {
    return recorder_open(call.app(), call.string("url"));
  });
  registry.add("app_recorder_close", [](CommandCall& call) -> Reply {
    close_recorder_window(call.app());
    return Outcome(Json(nullptr));
  });
  registry.add("app_recorder_pop_in", [](CommandCall& call) -> Reply {
    close_recorder_window(call.app());
    show_main_window(call.app());
    return Outcome(Json(nullptr));
  });
  registry.add("app_recorder_pin", [](CommandCall& call) -> Reply {
    // Only the flag changes here; the window itself is left to the floater's next tick.
    RECORDER_PINNED = call.boolean("pinned");
    return Outcome(Json(nullptr));
  });
}

}  // namespace velmor::app::floater
