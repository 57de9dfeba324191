/*
 * Carries out the actions that menus and shortcuts share: sending events to the main page, raising
 * its window, moving it to a platform page, starting a note and quitting. Navigation joins a path
 * to the platform root and is skipped when no address results or the main window does not exist.
 * Quitting during a recording first asks the page to end it, then leaves the waiting to a thread
 * so that the caller is not held up.
 */
#include "app/actions/page_actions.hpp"

#include "app/actions/platform_navigation.hpp"
#include "app/recovery/note_end.hpp"
#include "app/setup/main_window.hpp"
#include "app/state.hpp"
#include "app/windows/app_windows.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "util/utf8.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kEndAction = "end";
constexpr std::string_view kNewNotePath = "notes/new";

const std::string kMain(kMainWindowLabel);

}  // namespace

void send_page_action(const framework::AppHandle& app, std::string_view action, Clock& clock) {
  framework::Json payload = framework::Json::object();
  payload["action"] = std::string(action);
  app.emit_to(kMain, std::string(kPageActionEvent), std::move(payload));
  // Only the end action starts the watchdog, so code that ends a note should send it through this
  // function and not emit the event itself.
  if (action == kEndAction) start_note_end_watchdog(app, clock);
}

void show_main_window(const framework::AppHandle& app) {
  auto windows = app_windows(app);
  if (!windows->exists(kMain)) return;
  windows->unminimize(kMain);
  windows->show(kMain);
  windows->set_focus(kMain);
}

void open_platform_path(const framework::AppHandle& app, std::string_view path,
                        const system::EnvLookup& env) {
  show_main_window(app);
  auto target = platform_root(env).join(path);
  auto windows = app_windows(app);
  if (target && windows->exists(kMain)) windows->navigate(kMain, target->to_string());
}

void open_new_note_page(const framework::AppHandle& app, std::string_view source,
                        const std::optional<std::string>& title, const system::EnvLookup& env) {
  auto url = platform_root(env).join(kNewNotePath);
  if (!url) return;
  url->set_query("share=private");
  std::string fragment(source);
  if (title) {
    // A title of ` Q&A ` adds `&title=Q%26A`: the encoding keeps its own `&` from splitting the
    // fragment. A title of nothing but whitespace adds nothing.
    const std::string_view trimmed = trim_unicode_whitespace(*title);
    if (!trimmed.empty()) fragment += "&title=" + percent_encode(trimmed);
  }
  url->set_fragment(std::move(fragment));
  auto windows = app_windows(app);
  if (windows->exists(kMain)) windows->navigate(kMain, url->to_string());
}

void start_taking_notes(const framework::AppHandle& app, const std::optional<std::string>& title,
                        const system::EnvLookup& env) {
  show_main_window(app);
  // Tested after the window is raised: during a recording the call only brings the window forward
  // and leaves its page in place.
  if (is_recording(app.state<AppState>())) return;
  open_new_note_page(app, kNoteSourceRecord, title, env);
}

void invite_bot_to_meeting(const framework::AppHandle& app, std::string_view meeting_url,
                           const std::optional<std::string>& title, const system::EnvLookup& env) {
  show_main_window(app);
  open_new_note_page(app, std::string(kNoteSourceInvite) + percent_encode(meeting_url), title, env);
}

void quit_app(const framework::AppHandle& app, Clock& clock) {
  // Read before the end action is sent, so the choice to wait below does not depend on how fast
  // the page reacts.
  const bool recording = is_recording(app.state<AppState>());
  if (recording) send_page_action(app, kEndAction, clock);
  if (recording || native_stop_in_flight(app)) {
    // The thread refers to `clock`, which must outlive it; the application takes ownership of the
    // thread below.
    auto started = Thread::spawn(
        {}, [app, &clock](std::stop_token stop) { quit_when_idle(app, clock, stop); });
    if (!started) panic("failed to spawn thread: " + started.error().text);
    app.own_thread(std::move(*started));
    return;
  }
  exit_app(app);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: where plain char is signed, a byte above 0x7F would be negative and
  // `c >> 4` would index before kHex. The two UTF-8 bytes of `é` give `%C3%A9`.
  for (unsigned char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace velmor::app
