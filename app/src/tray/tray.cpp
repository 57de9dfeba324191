/*
 * Shows the app's state in the tray through the icon's picture, menu, title and visibility.
 * install_tray creates the icon, starts the periodic refresher and hooks into recording changes;
 * from then on refresh_tray rebuilds everything, while most ticks touch the title at most. Each
 * part is computed afresh from the app's state, so calls can come in any order once the icon
 * exists. The recording and settings locks are held briefly, because the helpers called afterwards
 * take them again.
 */
#include "app/tray/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/actions/menu_actions.hpp"
#include "app/agenda_state.hpp"
#include "app/notes_ready.hpp"
#include "app/recording.hpp"
#include "app/tray/tray_model.hpp"
#include "app/ui_text.hpp"
#include "util/lock_or_panic.hpp"
#include "util/panic.hpp"

namespace velmor::app::context::embedded {
std::string_view tray_picture_idle();
std::string_view tray_picture_recording();
std::string_view tray_picture_warning();
}  // namespace velmor::app::context::embedded

namespace velmor::app::tray {

namespace {

using std::chrono::seconds;

// The glyph's shape in one warm yellow.
constexpr uint8_t kTint[3] = {250, 198, 100};

// Keeps only the transparency of the source: a pixel with alpha 128 becomes 250, 198, 100, 128
// whatever its colour was. A picture that cannot be decoded panics.
framework::TrayPicture decode_tinted(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool written =
      loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr);
  // Closed even after a failed write, since a GdkPixbufLoader has to be closed before its last
  // reference goes.
  const bool closed = loader && gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    if (loader) g_object_unref(loader);
    panic("tray icon");
  }
  // Makes a separate picture with four channels, so the loader, which owns the first one, can be
  // released next and the alpha byte is at x * 4 + 3.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  framework::TrayPicture out;
  out.width = static_cast<unsigned>(gdk_pixbuf_get_width(rgba));
  out.height = static_cast<unsigned>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  out.rgba.reserve(static_cast<size_t>(out.width) * out.height * 4);
  for (unsigned y = 0; y < out.height; ++y) {
    // Rows are found by stride because a row may be padded beyond width * 4 bytes.
    const guchar* row = pixels + static_cast<size_t>(y) * stride;
    for (unsigned x = 0; x < out.width; ++x) {
      out.rgba.insert(out.rgba.end(), {kTint[0], kTint[1], kTint[2], row[x * 4 + 3]});
    }
  }
  g_object_unref(rgba);
  return out;
}

// The first call decodes all three pictures, whichever kind is asked for. The reference stays
// valid because the pictures are static.
const framework::TrayPicture& picture(PictureKind kind) {
  // Decoded once each: a refresh only picks one.
  static const framework::TrayPicture idle = decode_tinted(context::embedded::tray_picture_idle());
  static const framework::TrayPicture recording =
      decode_tinted(context::embedded::tray_picture_recording());
  static const framework::TrayPicture warning =
      decode_tinted(context::embedded::tray_picture_warning());
  switch (kind) {
    case PictureKind::Recording:
      return recording;
    case PictureKind::Warning:
      return warning;
    case PictureKind::Idle:
      break;
  }
  return idle;
}

// Null when the tray plug-in is absent; callers then skip the update.
std::shared_ptr<framework::TrayIcon> find_icon(const framework::AppHandle& app) {
  auto* plugin = app.plugin<framework::TrayPlugin>();
  return plugin ? plugin->tray_by_id(std::string(kTrayId)) : nullptr;
}

template <class T>
typename Mutex<T>::Guard lock_or_die(Mutex<T>& part, std::string_view what) {
  return lock_or_panic(part, what);
}

}  // namespace

// Copies the start time under the lock and computes after releasing it. Part seconds are cut off,
// so 59.9 s counts as 59.
std::optional<std::string> recording_elapsed_text(AppState& state, Clock& clock) {
  std::optional<Instant> started;
  {
    // A poisoned slot shows no recording, as is_recording answers.
    auto recording = state.recording.lock();
    if (!recording.poisoned() && *recording) started = (*recording)->started().at;
  }
  if (!started) return std::nullopt;
  return elapsed_text(std::chrono::duration_cast<seconds>(clock.now() - *started));
}

framework::TrayMenu build_tray_menu(const framework::AppHandle& app, Clock& clock) {
  AppState& state = app.state<AppState>();
  MenuSnapshot s;
  s.language = current_language(state);
  s.recording = is_recording(state);
  s.ready_note = *lock_or_die(app.state<NotesReady>().ready_note, "ready note");
  // The recording can end between the two reads, in which case the elapsed text is empty although
  // the flag is set.
  if (s.recording) s.elapsed = recording_elapsed_text(state, clock);
  // A single time is used for both the event lookup and the menu, so the two agree.
  s.now = clock.system_now();
  s.upcoming = upcoming_events(app, kMenuEvents, s.now);
  // The calendars are looked up only when there are no upcoming events to list.
  if (s.upcoming.empty()) s.calendars = agenda_calendars(app);
  return tray_menu(s, local_time_zone());
}

const framework::TrayPicture& tray_icon_image(const framework::AppHandle& app) {
  AppState& state = app.state<AppState>();
  bool mic_trouble = false;
  {
    // The block releases the slot before is_recording locks the same mutex below.
    auto slot = state.recording.lock();
    if (!slot.poisoned() && *slot) mic_trouble = (*slot)->capture_warning();
  }
  return picture(picture_kind(is_recording(state), state.degraded.load(), mic_trouble));
}

std::string tray_title_text(const framework::AppHandle& app, Clock& clock) {
  AppState& state = app.state<AppState>();
  // With the setting off the title is empty. The lock ends with this condition and is not held
  // during the calls below.
  if (!lock_part(state.settings, "settings")->menu_bar_title) return {};
  const std::string language = current_language(state);
  // A running recording takes the title over from the countdown to the next event.
  if (is_recording(state)) return recording_elapsed_text(state, clock).value_or("");
  const SystemTime now = clock.system_now();
  return countdown_title(language, upcoming_events(app, kTitleEvents, now), now);
}

void refresh_tray(const framework::AppHandle& app, Clock& clock) {
  auto icon = find_icon(app);
  if (!icon) return;
  AppState& state = app.state<AppState>();
  bool show_tray = true, show_in_dock = true;
  {
    // Both settings are copied and the lock dropped, since tray_title_text locks the settings
    // again further down.
    auto settings = lock_part(state.settings, "settings");
    show_tray = settings->show_tray;
    show_in_dock = settings->show_in_dock;
  }
  icon->set_visible(icon_visible(show_tray, show_in_dock, is_recording(state)));
  icon->set_menu(build_tray_menu(app, clock));
  icon->set_picture(tray_icon_image(app));
  icon->set_title(tray_title_text(app, clock));
}

// The loop's callback uses a raw pointer to the refresher and a reference to the clock, so both
// must outlive the loop.
Result<std::shared_ptr<TrayRefresher>> TrayRefresher::start(const framework::AppHandle& app,
                                                            Clock& clock) {
  std::shared_ptr<TrayRefresher> refresher(new TrayRefresher());
  TrayRefresher* self = refresher.get();
  auto loop = PeriodicLoop::start(
      app, clock, kRefreshTick, {},
      [self, &clock](const framework::AppHandle& app, std::stop_token) { self->tick(app, clock); });
  if (!loop) return fail(loop.error().text);
  refresher->loop_ = std::move(*loop);
  return refresher;
}

// During a recording the title is renewed on each tick and the whole tray on each
// kFullRefreshTicks-th one. Otherwise just the title is renewed, and only on those full ticks.
void TrayRefresher::tick(const framework::AppHandle& app, Clock& clock) {
  const unsigned tick = ticks_ + 1;
  const bool full = tick % kFullRefreshTicks == 0;
  if (is_recording(app.state<AppState>())) {
    if (auto icon = find_icon(app)) icon->set_title(tray_title_text(app, clock));
    if (full) refresh_tray(app, clock);
  } else if (full) {
    if (auto icon = find_icon(app)) icon->set_title(tray_title_text(app, clock));
  }
  ticks_ = tick;
}

// A missing plug-in or a thread that cannot start panics, while a failure to create the icon is
// returned to the caller.
Status install_tray(const framework::AppHandle& app, Clock& clock) {
  auto* plugin = app.plugin<framework::TrayPlugin>();
  if (!plugin) panic("state() called before manage() for the tray plug-in");
  framework::TrayOptions options;
  options.id = std::string(kTrayId);
  options.tooltip = std::string(kTrayTooltip);
  options.picture = tray_icon_image(app);
  options.menu = build_tray_menu(app, clock);
  options.on_menu = [](framework::AppHandle a, const std::string& id) {
    on_tray_menu_event(a, id);
  };
  auto icon = plugin->create(app, std::move(options));
  if (!icon) return fail(icon.error().text);
  auto refresher = TrayRefresher::start(app, clock);
  if (!refresher) panic("failed to spawn thread: " + refresher.error().text);
  app.manage<TrayRefresher>(std::move(*refresher));
  // A recording's start and stop refresh the tray from now on.
  if (auto* neighbours = app.try_state<RecordingNeighbours>()) {
    // Replaces just the refresh_tray part and leaves the others as they are. The clock is held by
    // reference and must live as long as this hook.
    neighbours->install([&clock](RecordingNeighbours::Parts& parts) {
      parts.refresh_tray = [&clock](framework::AppHandle a) { refresh_tray(a, clock); };
    });
  }
  // Sets the title and the visibility, which the creation options above do not carry.
  refresh_tray(app, clock);
  return {};
}

}  // namespace velmor::app::tray
