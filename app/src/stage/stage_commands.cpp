/*
 * Carries out the stage commands: listing screens, opening, closing or setting aside a stage
 * window, and feeding pictures of a shared window. A screen key is turned into a window label
 * through the records in Stages, and the window calls use that label. Opening and closing update
 * the records first, then the keep-awake state, and then send out the new screen list, which is
 * read from those records. The window list must be fetched before a feed starts, because a feed
 * accepts only ids that were offered.
 */
#include "app/stage/stage_commands.hpp"

#include <unistd.h>

#include "app/setup/main_window.hpp"
#include "app/setup/platform_navigation.hpp"
#include "app/stage/keep_awake.hpp"
#include "app/stage/screens.hpp"
#include "app/stage/shareable_windows.hpp"
#include "app/stage/stage_feed.hpp"
#include "app/stages.hpp"
#include "app/windows/app_windows.hpp"
#include "system/url.hpp"

namespace velmor::app {

namespace {

using commands::CommandCall;
using commands::Outcome;
using commands::Reply;
using framework::Json;

constexpr std::string_view kMain = "main";
// These four are logical pixels: the size of the strip and its gaps to the right and bottom edges
// of the display.
constexpr double kAsideWidth = 460;
constexpr double kAsideHeight = 110;
constexpr double kAsideRightMargin = 20;
constexpr double kAsideBottomMargin = 30;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Unlike the screen refresh, commands report a failed monitor query to the caller instead of
// treating it as no displays.
Result<std::vector<ScreenEntry>> screen_list(const framework::AppHandle& app) {
  auto monitors = displays(app)->monitors();
  if (!monitors) return fail(monitors.error().text);
  return build_screen_list(*monitors);
}

// The page and the screen key are checked before any window or record is touched, so a refused
// call leaves the current stage as it was.
Outcome stage_open(const framework::AppHandle& app, const std::string& key,
                   const std::string& url) {
  if (auto page = check_stage_page(url); !page) return fail(page.error().text);
  auto list = screen_list(app);
  if (!list) return fail(list.error().text);
  auto screen = find_screen(*list, key);
  if (!screen) return fail(std::string(kNoSuchScreen));
  Stages& stages = app.state<Stages>();
  const std::string label = stage_label_for_key(stages, key);
  // Opening ends the aside state. With the label still in the set, refresh_screens would skip this
  // window when the displays change.
  if (auto aside = stages.aside_labels.lock(); !aside.poisoned()) aside->erase(label);

  auto windows = app_windows(app);
  if (windows->exists(label)) {
    // The same page written another way (a default port spelled out) is
    // not loaded again.
    auto shown = windows->url(label);
    // A window whose address cannot be read is navigated as well.
    if (!shown || system::normalize_url(*shown) != system::normalize_url(url)) {
      windows->navigate(label, url);
    }
  } else {
    const Monitor& m = screen->monitor;
    // The window starts out on the target monitor in logical pixels and without focus;
    // place_on_screen then makes it fullscreen.
    framework::WindowBuilder builder(label, framework::WebviewUrl::remote(url));
    builder.title(std::string(kStageWindowTitle))
        .inner_size(m.size.width / m.scale_factor, m.size.height / m.scale_factor)
        .position(m.position.x / m.scale_factor, m.position.y / m.scale_factor)
        .focused(false)
        .user_agent(std::string(kMainWindowUserAgent));
    // Returns before the record is written, so a window that failed to build is not reported as
    // showing.
    if (auto built = windows->build(builder); !built) return fail(built.error().text);
  }
  place_on_screen(app, label, screen->monitor);
  // The stage takes focus only when it shares a display with the main window, which it now covers.
  // On another display no focus is asked for.
  if (auto console = windows->current_monitor(std::string(kMain));
      console && same_display(*console, screen->monitor)) {
    windows->set_focus(label);
  }
  // Must come before the screen list is sent, since its "showing" flags are read from these
  // records.
  if (auto records = stages.stage_windows.lock(); !records.poisoned()) {
    (*records)[label] = StageRecord{key, url};
  }
  sync_keep_awake(stages);
  emit_stage_screens(app);
  return Json(nullptr);
}

// Also succeeds for a key without a record: the lookup then usually yields the free plain label,
// and erasing an absent label does nothing.
Outcome stage_close(const framework::AppHandle& app, const std::string& key) {
  Stages& stages = app.state<Stages>();
  if (auto label = existing_stage_label(stages, key)) {
    app_windows(app)->destroy(*label);
    if (auto records = stages.stage_windows.lock(); !records.poisoned()) records->erase(*label);
    if (auto aside = stages.aside_labels.lock(); !aside.poisoned()) aside->erase(*label);
  }
  sync_keep_awake(stages);
  emit_stage_screens(app);
  return Json(nullptr);
}

// Shrinks the stage to a strip on its own display and gives focus back to the main window. The
// record is kept, so the screen still counts as showing.
Outcome stage_aside(const framework::AppHandle& app, const std::string& key) {
  Stages& stages = app.state<Stages>();
  auto windows = app_windows(app);
  auto label = existing_stage_label(stages, key);
  // The existence check is needed because existing_stage_label also returns a label that is merely
  // free.
  if (!label || !windows->exists(*label)) return fail(std::string(kNoSuchStageWindow));
  auto list = screen_list(app);
  if (!list) return fail(list.error().text);
  auto screen = find_screen(*list, key);
  if (!screen) return fail(std::string(kNoSuchScreen));
  const auto [position, size] = aside_strip(screen->monitor);
  // Fullscreen has to end before the strip's bounds are set.
  windows->set_fullscreen(*label, false);
  // The strip's frame, not only its content, keeps off the display's edges.
  windows->set_bounds(*label, position, size, framework::PositionAnchor::BottomRight);
  windows->set_always_on_top(*label, true);
  // This mark makes refresh_screens leave the strip alone; opening or closing the stage removes
  // it.
  if (auto aside = stages.aside_labels.lock(); !aside.poisoned()) aside->insert(*label);
  windows->set_focus(std::string(kMain));
  return Json(nullptr);
}

Json shareable_windows_json(const std::vector<ShareableWindow>& list) {
  Json out = Json::array();
  for (const auto& w : list) {
    out.push_back({{"id", w.id},
                   {"app", w.app},
                   {"title", w.title},
                   {"width", w.width},
                   {"height", w.height}});
  }
  return out;
}

}  // namespace

// A 3840x2160 display at scale 2 and position 0,0 is 1920x1080 logical, so the strip's corner is
// at 1920 - 460 - 20 = 1440 and 1080 - 110 - 30 = 940. A display placed elsewhere adds its own
// offset.
std::pair<framework::LogicalPosition, framework::LogicalSize> aside_strip(const Monitor& m) {
  const double left = m.position.x / m.scale_factor;
  const double top = m.position.y / m.scale_factor;
  const double width = m.size.width / m.scale_factor;
  const double height = m.size.height / m.scale_factor;
  return {{left + width - kAsideWidth - kAsideRightMargin,
           top + height - kAsideHeight - kAsideBottomMargin},
          {kAsideWidth, kAsideHeight}};
}

// Accepts pages of the platform's own origin whose path looks like "/events/42/stage";
// "/events/42" is refused. An address that does not parse gets a different error from one that
// points to the wrong page.
Status check_stage_page(std::string_view url, const system::EnvLookup& env) {
  auto parsed = system::Url::parse(url);
  if (!parsed) return fail(std::string(kBadUrl));
  const std::string& path = parsed->path();
  if (!parsed->same_origin(platform_base_url(env)) || !starts_with(path, "/events/") ||
      !ends_with(path, "/stage")) {
    return fail(std::string(kNotAStagePage));
  }
  return {};
}

void register_stage_commands(commands::CommandRegistry& registry) {
  registry.add("app_stage_screens", [](CommandCall& call) -> Reply {
    return Outcome(Json::parse(serialize_screens(current_screens(call.app()))));
  });
  registry.add("app_stage_open", [](CommandCall& call) -> Reply {
    return stage_open(call.app(), call.string("key"), call.string("url"));
  });
  registry.add("app_stage_close", [](CommandCall& call) -> Reply {
    return stage_close(call.app(), call.string("key"));
  });
  registry.add("app_stage_aside", [](CommandCall& call) -> Reply {
    return stage_aside(call.app(), call.string("key"));
  });
  registry.add("app_stage_windows", [](CommandCall& call) -> Reply {
    // The handle is copied into both closures, so neither refers back to the call.
    const framework::AppHandle app = call.app();
    return call.blocking<Result<std::vector<ShareableWindow>>>(
        [app] {
          return list_shareable_windows(*top_level_windows(app), static_cast<uint32_t>(::getpid()));
        },
        [app](Result<std::vector<ShareableWindow>> list) -> Outcome {
          if (!list) return fail(list.error().text);
          // Stored before the reply is returned, so the ids the caller receives can be used to
          // start a feed.
          offer_shareable_windows(app, *list);
          return shareable_windows_json(*list);
        });
  });
  registry.add("app_stage_feed_start", [](CommandCall& call) -> Reply {
    if (auto started = start_stage_feed(call.app(), call.u32("id")); !started) {
      return fail(started.error().text);
    }
    return Outcome(Json(nullptr));
  });
  // Succeeds even when no feed is running.
  registry.add("app_stage_feed_stop", [](CommandCall& call) -> Reply {
    stop_stage_feed(call.app());
    return Outcome(Json(nullptr));
  });
}

}  // namespace velmor::app
