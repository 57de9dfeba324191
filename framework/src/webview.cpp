// Windows and their web views: creation, the toolkit's signals, and the
// operations of the Window handle.
#include <sys/random.h>

#include <cstdio>

#include "core.hpp"
#include "framework/log_targets.hpp"
#include "framework/page_api.hpp"
#include "framework/page_message.hpp"
#include "util/bounded_json.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::framework {

using detail::AppCore;
using detail::WebviewCore;

namespace detail {

// Draws 16 bytes and writes them as 32 lowercase hex digits. If the system can't deliver, it
// panics, so no caller ever holds a key with unfilled bytes.
std::string random_key() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may hand over fewer bytes than asked, so the loop goes on from where the last call
  // stopped until all 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) panic("the system's random source failed");
    got += static_cast<size_t>(n);
  }
  std::string hex;
  // Two digits and the terminating zero that snprintf writes. The padding in the format keeps the
  // length fixed: the byte 10 becomes "0a", not "a".
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

// Turns text into a JSON string literal with its quotes, for splicing into script source. Quotes,
// backslashes and line breaks come out escaped, so text such as a"b stays one literal instead of
// ending it early.
std::string js_string(std::string_view text) {
  return to_json_text(Json(std::string(text)));
}

// Starts the script in the page's own world and doesn't wait for it. With no callback given, true
// means that the view took the script, not that it ran without error. False means that the view
// has already been released.
bool WebviewCore::run_script(const std::string& script) {
  if (!view) return false;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

// Tears the window down from the application's side. It ends in the same state as on_destroy and
// may be called more than once, since each pointer is cleared as it is given up.
void WebviewCore::forget() {
  alive = false;
  // The member is cleared before the destroy call because that call runs on_destroy synchronously,
  // and code reached from there must already find no window.
  GtkWidget* w = window;
  window = nullptr;
  if (w) gtk_widget_destroy(w);
  // Read again after the destroy: on_destroy normally has released the view and set it to null by
  // now. This branch covers a core whose window was already gone or whose handler did not run,
  // without a second unref.
  if (view) {
    g_object_unref(view);
    view = nullptr;
  }
}

}  // namespace detail

namespace {

// Signal user data: the web view, weakly.
using WeakWebview = std::weak_ptr<WebviewCore>;

// Allocates a separate weak pointer for one signal connection. It is weak because the core holds a
// reference to the view: a strong pointer in the view's own closures would form a cycle and keep
// both alive.
gpointer weak_data(const std::shared_ptr<WebviewCore>& wv) {
  return new WeakWebview(wv);
}
// The closure's destroy notification, which frees what weak_data allocated once the connection
// goes away.
void drop_weak(gpointer p, GClosure*) {
  delete static_cast<WeakWebview*>(p);
}

// Connects a handler whose last argument is the weak pointer. The connection owns that pointer and
// frees it through drop_weak, so callers have nothing to release. Handlers get the core back with
// lock.
template <class F>
void connect(gpointer instance, const char* signal, F callback,
             const std::shared_ptr<WebviewCore>& wv) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), weak_data(wv), drop_weak,
                        GConnectFlags(0));
}

// Gives null once the core is gone, so a signal that arrives late must be checked for. The
// returned pointer also keeps the core alive while the handler runs.
std::shared_ptr<WebviewCore> lock(gpointer data) {
  return static_cast<WeakWebview*>(data)->lock();
}

// The application behind a web view, or null if the view is null, the application is gone or it
// has closed. A non-null result therefore also proves wv non-null, and callers test just this one
// value before using wv.
std::shared_ptr<AppCore> app_of(const std::shared_ptr<WebviewCore>& wv) {
  if (!wv) return nullptr;
  auto app = wv->app.lock();
  if (!app || app->closed) return nullptr;
  return app;
}

// Toolkit pixels to physical ones: (100, 50) at scale 2 becomes (200, 100).
PhysicalPosition scaled(int x, int y, int scale) {
  return {x * scale, y * scale};
}
// Negative sizes are raised to 0 before the conversion to unsigned, where -1 would otherwise turn
// into a huge width.
PhysicalSize scaled_size(int w, int h, int scale) {
  return {static_cast<unsigned>(std::max(w, 0) * scale),
          static_cast<unsigned>(std::max(h, 0) * scale)};
}

// The frame's top-left corner in toolkit pixels, whatever point of the
// window its position requests name.
void frame_origin(GtkWidget* window, int& x, int& y) {
  GdkWindow* gw = gtk_widget_get_window(window);
  // An unmapped window has no frame on screen to measure, so the toolkit's own record of the
  // position has to do.
  if (gw && gtk_widget_get_mapped(window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    x = frame.x;
    y = frame.y;
    return;
  }
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
}

// Gravity names the corner that stays put when the window manager adds its frame. A window
// requested at x = 800 with width 200 has its frame's right edge at 1000 under south-east gravity,
// and its frame's left edge at 800 under north-west. Anchors other than BottomRight count as top
// left.
GdkGravity gravity_of(PositionAnchor anchor) {
  return anchor == PositionAnchor::BottomRight ? GDK_GRAVITY_SOUTH_EAST : GDK_GRAVITY_NORTH_WEST;
}

// --- signal handlers (main thread) ---

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  run_guarded_or_exit([&] {
    auto wv = lock(data);
    auto app = app_of(wv);
    if (!app) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    app->take_script_message(wv, value);
  });
}

// The bridge of a page asks for the page's invoke key: only a page that the
// authority admits (as it is committed now) gets it.
gboolean on_key_request(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  run_guarded_or_exit([&] {
    auto wv = lock(data);
    auto app = app_of(wv);
    // Stays false when the application is gone or closed, so such a request gets the same null
    // answer as a refused page.
    bool admitted = false;
    if (app) {
      const CallSite site{wv->label, wv->label, is_local_url(wv->committed_url), wv->committed_url};
      // With no page_admission set, any page is admitted. Otherwise the verdict is asked for at
      // each request, so a view that has moved on to another page is judged anew.
      admitted = !app->context.page_admission || app->context.page_admission(site);
    }
    // A reply is sent in both cases, so that the page's promise settles instead of hanging. The
    // new value belongs to this function and is released once it has been handed to the reply.
    JSCContext* js = jsc_value_get_context(value);
    JSCValue* answer =
        admitted ? jsc_value_new_string(js, wv->invoke_key.c_str()) : jsc_value_new_null(js);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  });
  // Tells the web view that the request has been dealt with, so no other handler answers it.
  return TRUE;
}

// Keeps the record of which document is shown. Between the start of a load and its commit,
// provisional is set and committed_url still names the old document. On_uri_changed and
// on_key_request rely on that.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto wv = lock(data);
  if (!wv) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      wv->provisional = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(view);
      // Stored at the commit and not at the start, since until then the old document is still
      // running and its calls must be judged by its own address.
      wv->committed_url = uri ? uri : "";
      wv->provisional = false;
      // A new document: nothing listens yet and nothing is left to fetch;
      // channels and answers of the old one are dropped.
      wv->listeners.clear();
      wv->fetchable.clear();
      {
        // Both fields change under one lock, so a thread holding out_m never sees the new
        // generation together with the indexes of the old document.
        std::lock_guard g(wv->out_m);
        ++wv->generation;
        wv->next_index.clear();
      }
      break;
    }
    default:
      break;
  }
}

// A failed page load is the only trace of an action whose page cannot be
// reached (the platform's address is wrong, or the network is down): it is
// logged by the page's scheme and host only, since a path or fragment may
// carry a note's title.
void log_load_failure(const WebviewCore& wv, const char* uri, const GError* error) {
  if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))) {
    return;  // replaced by another load, or turned into a download
  }
  // Both stay empty when the address is missing or can't be parsed. The failure is still logged,
  // with its label and error.
  std::string scheme, host;
  if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
    scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
    host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    g_uri_unref(parsed);
  }
  log::warn(kLogWebview, "the page could not be loaded",
            {log::f("label", wv.label), log::f("scheme", scheme), log::f("host", host),
             log::f("error", error ? error->message : "")});
}

// Returning TRUE stops the web view from showing its error page. Clearing provisional lets
// on_uri_changed follow moves in the page that stays, which it ignores while a load is pending.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto wv = lock(data);
  if (!wv) return FALSE;
  // A navigation that never committed leaves the committed page in place,
  // rather than the web view's own error page.
  wv->provisional = false;
  log_load_failure(*wv, uri, error);
  return TRUE;
}

// Scheme, credentials, host and port: what a move within one document
// never changes.
bool same_document_origin(const std::string& a, const std::string& b) {
  // An address that can't be parsed yields null, and the result is then false. Both parsed values
  // are released below whatever the outcome.
  GUri* ua = g_uri_parse(a.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  GUri* ub = g_uri_parse(b.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  // This comparison accepts null, so two addresses without credentials count as equal there, while
  // one with and one without do not.
  auto same = [](const char* x, const char* y) { return g_strcmp0(x, y) == 0; };
  const bool equal = ua && ub && same(g_uri_get_scheme(ua), g_uri_get_scheme(ub)) &&
                     same(g_uri_get_userinfo(ua), g_uri_get_userinfo(ub)) &&
                     same(g_uri_get_host(ua), g_uri_get_host(ub)) &&
                     g_uri_get_port(ua) == g_uri_get_port(ub);
  if (ua) g_uri_unref(ua);
  if (ub) g_uri_unref(ub);
  return equal;
}

// Follows the address as the page changes it without a load. Nothing is taken over while a load is
// provisional or before the first commit, when there is no document to compare with.
void on_uri_changed(GObject* object, GParamSpec*, gpointer data) {
  auto wv = lock(data);
  if (!wv || wv->provisional) return;
  // Moves within the committed document (history API, fragments). The URI
  // also changes as soon as a load is asked for, while the old document is
  // still shown: a change of origin waits for the commit, so that no call is
  // judged by a document that is not there yet.
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object));
  if (uri && !wv->committed_url.empty() && same_document_origin(wv->committed_url, uri)) {
    wv->committed_url = uri;
  }
}

// A response the view cannot show, or one the server marks as an
// attachment, becomes a download.
bool should_download(WebKitResponsePolicyDecision* decision) {
  // Frames, images and other parts of a page never become downloads here, whatever their type or
  // headers.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  // Responses that did not come over HTTP may carry no headers. With a type the view can show,
  // they are displayed.
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  // Compares the first 10 characters, the length of the word, without regard to case, so that
  // "Attachment; filename=a.pdf" matches as well.
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// Decides on responses, new windows and navigations. FALSE leaves the choice to the web view's
// default, which is to go ahead. TRUE is returned just where the decision has already been
// answered here, by a download or an ignore.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  gboolean handled = FALSE;
  run_guarded_or_exit([&] {
    auto wv = lock(data);
    if (!app_of(wv)) return;
    // Responses must be sorted out first: the cast to a navigation decision below is valid for the
    // two other types but not for this one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      if (should_download(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_download(decision);
        handled = TRUE;
      }
      return;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Pages never open windows of their own.
      if (wv->options.on_new_window) wv->options.on_new_window(url);
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
      return;
    }
    // Without a handler, navigations go ahead. A handler that returns false cancels this one, and
    // the current page stays.
    if (wv->options.on_navigation && !wv->options.on_navigation(url)) {
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
    }
  });
  return handled;
}

// Records the end of the page's process and its reason. The page is not reloaded here and the
// window stays open.
gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  if (auto wv = lock(data)) {
    log::warn(kLogWebview, "web_process_terminated",
              {log::f("label", wv->label), log::f("reason", static_cast<int>(reason))});
  }
  return FALSE;
}

// Hands an event to the application's handlers, or drops it once the application has closed. The
// event goes by reference, which lets on_delete read afterwards what a handler decided.
void send_window_event(const std::shared_ptr<WebviewCore>& wv, const WindowEvent& event) {
  auto app = app_of(wv);
  if (!app) return;
  run_guarded_or_exit([&] { app->window_event_to_handlers(wv->label, event); });
}

// Asks the handlers before a window closes. TRUE keeps the window. FALSE lets the toolkit destroy
// it, which then leads to on_destroy. After the application has closed nobody is asked and the
// window goes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto wv = lock(data);
  if (!app_of(wv)) return FALSE;
  WindowEvent event{WindowEventKind::CloseRequested};
  send_window_event(wv, event);
  return event.close_prevented() ? TRUE : FALSE;
}

// Runs for every way a window ends: a close that was not prevented, Window::destroy or forget. The
// local wv keeps the core alive to the end, even after the window table has dropped its pointer.
void on_destroy(GtkWidget*, gpointer data) {
  auto wv = lock(data);
  if (!wv) return;
  // Done before any handler runs, so that act and query treat the window as gone from here on.
  wv->alive = false;
  wv->window = nullptr;
  // Uses the plain lock and not app_of, because the entry has to leave the table even when the
  // application has already closed.
  auto app = wv->app.lock();
  if (app) {
    std::lock_guard g(app->windows_m);
    auto it = app->windows.find(wv->label);
    // The entry is compared as well as the label, so that the late end of an old window can't
    // remove a newer one registered under the same label.
    if (it != app->windows.end() && it->second == wv) app->windows.erase(it);
  }
  // Sent after the entry is gone and the lock is released. A handler can therefore take windows_m
  // itself, or create a window with the same label.
  send_window_event(wv, WindowEvent{WindowEventKind::Destroyed});
  if (wv->view) {
    // Gives back the reference taken in create_webview. Clearing the pointer keeps forget from
    // releasing it a second time.
    g_object_unref(wv->view);
    wv->view = nullptr;
  }
}

// Serves both the focus-in and the focus-out signal and tells them apart by the event's own field.
// Repeats of the known state are dropped, so handlers hear of changes only.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto wv = lock(data);
  if (!wv) return FALSE;
  const bool focused = event->in != 0;
  if (focused == wv->focused) return FALSE;
  wv->focused = focused;
  WindowEvent e{WindowEventKind::Focused};
  e.focused = focused;
  send_window_event(wv, e);
  return FALSE;
}

// One toolkit signal covers moves and resizes, and may arrive when neither has happened. Each is
// compared with the last known value, so a signal leads to no event, one, or both with Moved
// first.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto wv = lock(data);
  if (!wv) return FALSE;
  const int scale = gtk_widget_get_scale_factor(widget);
  int x = 0, y = 0;
  // The position is that of the frame, as in Window::outer_position, while the size below is that
  // of the content. The event's own coordinates are not used.
  frame_origin(widget, x, y);
  const auto position = scaled(x, y, scale);
  const auto size = scaled_size(event->width, event->height, scale);
  if (!(position == wv->last_position)) {
    wv->last_position = position;
    WindowEvent e{WindowEventKind::Moved};
    e.position = position;
    send_window_event(wv, e);
  }
  if (!(size == wv->last_size)) {
    wv->last_size = size;
    WindowEvent e{WindowEventKind::Resized};
    e.size = size;
    send_window_event(wv, e);
  }
  return FALSE;
}

// Stores what the window manager reports. The queries is_maximized, is_minimized and is_fullscreen
// answer from these flags, so they change when the state has changed and not when it is requested.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (auto wv = lock(data)) {
    wv->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    wv->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    wv->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  }
  return FALSE;
}

// The functions are set on the underlying window, which does not exist before realising. That is
// why this can't be done in create_webview with the other options.
void on_realize(GtkWidget* widget, gpointer data) {
  auto wv = lock(data);
  if (!wv) return;
  if (wv->options.maximizable && wv->options.minimizable) return;
  // With GDK_FUNC_ALL the other bits name what is taken away.
  int functions = GDK_FUNC_ALL;
  // For a window that may be minimised but not maximised, the mask becomes ALL | MAXIMIZE, which
  // reads as everything except maximising.
  if (!wv->options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (!wv->options.minimizable) functions |= GDK_FUNC_MINIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

// State shared by the two signals of one download. The finished connection owns it, and the failed
// connection merely borrows it.
struct DownloadData {
  WeakWebview webview;
  std::string url;
  bool failed = false;
};

// Just takes a note: the web view also emits finished after a failure, and on_download_finished
// reports the outcome from there.
void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadData*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* d = static_cast<DownloadData*>(data);
  auto wv = d->webview.lock();
  // The window may have been closed while the download ran. Then there is nobody left to tell.
  if (!app_of(wv) || !wv->options.on_download) return;
  DownloadEvent event{DownloadEvent::Kind::Finished, d->url, std::nullopt, !d->failed};
  if (const char* dest = webkit_download_get_destination(download)) {
    // The destination is an address, while handlers expect a file path. If it can't be converted,
    // it is passed on unchanged.
    if (char* path = g_filename_from_uri(dest, nullptr, nullptr)) {
      event.path = path;
      g_free(path);
    } else {
      event.path = dest;
    }
  }
  run_guarded_or_exit([&] { wv->options.on_download(event); });
}

// Builds the null-terminated array that C functions expect. The entries point into v, so v must
// outlive the result and stay unchanged while it is in use.
std::vector<const char*> c_strings(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  for (auto& s : v) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

// A null world means the page's own world, and a null allow list means any page. The content
// manager keeps its own reference to the script, so the one from creation is released here.
void add_user_script(WebKitUserContentManager* content, const std::string& text, const char* world,
                     const char* const* allowed) {
  const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), frames, when, world, allowed, nullptr)
            : webkit_user_script_new(text.c_str(), frames, when, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The bridge in its own world, then the page API and the window's own
// scripts in the page's world; all in the top frame only.
void add_page_scripts(WebKitUserContentManager* content, const Context& context,
                      const std::vector<std::string>& extra) {
  std::vector<std::string> api = context.page_api_scripts;
  // The built-in page API steps in only when the context brings no scripts of its own.
  if (api.empty()) api.emplace_back(page_api_script());
  std::vector<std::string> allowed;
  // A restricted API must still reach the application's own pages, so the local origin joins the
  // list. With no addresses configured the list stays empty, and the scripts are not restricted at
  // all.
  if (!context.page_api_urls.empty()) {
    allowed = context.page_api_urls;
    allowed.push_back(std::string(kLocalOrigin) + "/*");
  }
  auto allow = c_strings(allowed);
  // An empty list is passed as a null pointer, which places no limit on the pages. Pointers in
  // allow refer to allowed, so both have to live until the scripts are added.
  const char* const* api_pages = allowed.empty() ? nullptr : allow.data();
  add_user_script(content, std::string(page_bridge_script()), kBridgeWorld, api_pages);
  for (auto& text : api) add_user_script(content, text, nullptr, api_pages);
  // The window's own scripts go into every page it loads, including those that don't get the API.
  for (auto& text : extra) add_user_script(content, text, nullptr, nullptr);
}

// The parser demands a scheme, so "index.html" fails while "about:blank" passes.
bool is_absolute_url(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  g_uri_unref(uri);
  return true;
}

}  // namespace

namespace detail {

// Signal handler for the whole web context; its data is a weak pointer to the application. It
// finds the window whose view started the download and asks that window's handler. Without such a
// window or handler, the web view's default behaviour applies.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  run_guarded_or_exit([&] {
    auto app = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
    if (!app || app->closed) return;
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::shared_ptr<WebviewCore> wv;
    {
      // The lock covers just the search. It is released before on_download runs, so a handler can
      // work with the window table.
      std::lock_guard g(app->windows_m);
      for (auto& [_, w] : app->windows) {
        if (w->view == view) wv = w;
      }
    }
    if (!wv || !wv->options.on_download) return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    DownloadEvent event{DownloadEvent::Kind::Requested, uri ? uri : "", std::nullopt, false};
    // Refusing ends here, before the finished signal is connected, so a refused download gets no
    // Finished event.
    if (!wv->options.on_download(event)) {
      webkit_download_cancel(download);
      return;
    }
    if (event.path) {
      // The handler may have filled in a path. A relative one can't be turned into an address: the
      // conversion gives null and the default destination stands.
      if (char* dest = g_filename_to_uri(event.path->c_str(), nullptr, nullptr)) {
        webkit_download_set_destination(download, dest);
        g_free(dest);
      }
    }
    // Holds the window weakly, so a running download doesn't keep a closed window's core alive. It
    // is freed with the finished connection, which is why the failed connection gets no destroy
    // function: two would free it twice.
    auto* d = new DownloadData{wv, event.url, false};
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), d);
    g_signal_connect_data(
        download, "finished", G_CALLBACK(on_download_finished), d,
        [](gpointer p, GClosure*) { delete static_cast<DownloadData*>(p); }, GConnectFlags(0));
  });
}

// Builds the web view, then the window around it, then registers both and starts the load. Must
// run on the main thread, as WindowBuilder::build sees to. The checks come first, so a refusal
// leaves no widget or table entry behind.
Result<std::shared_ptr<WebviewCore>> create_webview(const std::shared_ptr<AppCore>& app,
                                                    WindowOptions options) {
  if (app->closed) return fail("the application has shut down");
  if (!app->web_context) return fail("this application has no windowing toolkit");
  if (options.label.empty()) return fail("a window needs a label");
  if (app->find(options.label)) {
    return fail("a window with the label `" + options.label + "` already exists");
  }
  const std::string url = options.url.kind == WebviewUrl::Kind::Local ? local_url(options.url.value)
                                                                      : options.url.value;
  if (!is_absolute_url(url)) return fail("invalid url: " + url);

  auto wv = std::make_shared<WebviewCore>();
  wv->label = options.label;
  wv->app = app;
  wv->invoke_key = random_key();

  // The handlers exist only in the bridge's world: no script of a page or a
  // frame can post to them.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive while nobody is
  // listening. The same order holds for the key handler below.
  connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
          on_script_message, wv);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler,
                                                                       kBridgeWorld);
  connect(content, (std::string("script-message-with-reply-received::") + kKeyHandler).c_str(),
          on_key_request, wv);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kKeyHandler,
                                                                         kBridgeWorld);
  add_page_scripts(content, app->context, options.initialization_scripts);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
                                            "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager, so the one from creation can go.
  g_object_unref(content);
  // A new widget starts with a floating reference that the container would take over. Sinking it
  // here makes it the core's own, so wv->view stays valid until on_destroy or forget releases it.
  g_object_ref_sink(view);
  wv->view = view;
  if (options.user_agent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), options.user_agent->c_str());
  }
  connect(view, "load-changed", on_load_changed, wv);
  connect(view, "load-failed", on_load_failed, wv);
  connect(view, "notify::uri", on_uri_changed, wv);
  connect(view, "decide-policy", on_decide_policy, wv);
  connect(view, "web-process-terminated", on_web_process_terminated, wv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  wv->window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  if (options.inner_size) {
    const int w = static_cast<int>(options.inner_size->width);
    const int h = static_cast<int>(options.inner_size->height);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    // The toolkit sizes a fixed window by what its content asks for and not by the default size,
    // so the view itself has to request the dimensions.
    if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
  }
  if (options.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(options.min_inner_size->width);
    geometry.min_height = static_cast<int>(options.min_inner_size->height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.position) {
    // The window manager counts its frame from the gravity when it maps the
    // window.
    gtk_window_set_gravity(GTK_WINDOW(window), gravity_of(options.position_anchor));
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(options.position->x),
                    static_cast<int>(options.position->y));
  }
  if (!options.minimizable && !options.maximizable) {
    // A floating panel: window managers offer neither minimising nor
    // maximising a window of this type, also those (openbox) that ignore the
    // functions taken away on realising.
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_TOOLBAR);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), options.focused);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Connected before the window is first shown, so that the first realise and configure signals
  // are not missed.
  connect(window, "delete-event", on_delete, wv);
  connect(window, "destroy", on_destroy, wv);
  connect(window, "focus-in-event", on_focus, wv);
  connect(window, "focus-out-event", on_focus, wv);
  connect(window, "configure-event", on_configure, wv);
  connect(window, "window-state-event", on_window_state, wv);
  connect(window, "realize", on_realize, wv);

  // The options are moved only now, after their last use above. From here on the handlers read
  // wv->options, so this must come before the window is shown and the load starts.
  wv->options = std::move(options);
  {
    std::lock_guard g(app->windows_m);
    // Registered before the plugins run, since their Window handle finds the web view by its label
    // in this table.
    app->windows[wv->label] = wv;
  }
  // Showing a window doesn't show its children, so the view is made visible on its own. This holds
  // for hidden windows too, which then need just Window::show.
  gtk_widget_show(GTK_WIDGET(view));
  {
    AppHandle handle(app);
    Window created(app, wv->label);
    for (auto& p : app->plugins) {
      run_guarded_or_exit([&] { p->on_window_created(handle, created); });
    }
  }
  // Shown after the plugins have seen the window. A window that is to stay hidden still loads its
  // page on the next line.
  if (wv->options.visible) gtk_widget_show(window);
  webkit_web_view_load_uri(view, url.c_str());
  return wv;
}

}  // namespace detail

// --- WindowBuilder ---

WindowBuilder::WindowBuilder(std::string label, WebviewUrl url) {
  options_.label = std::move(label);
  options_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string t) {
  options_.title = std::move(t);
  return *this;
}
// Logical units: at scale 2 a size of 800 by 600 covers 1600 by 1200 physical pixels. Fractions
// are cut off when the window is created.
WindowBuilder& WindowBuilder::inner_size(double w, double h) {
  options_.inner_size = LogicalSize{w, h};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double w, double h) {
  options_.min_inner_size = LogicalSize{w, h};
  return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y, PositionAnchor anchor) {
  options_.position = LogicalPosition{x, y};
  options_.position_anchor = anchor;
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
  options_.resizable = on;
  return *this;
}
WindowBuilder& WindowBuilder::decorations(bool on) {
  options_.decorations = on;
  return *this;
}
WindowBuilder& WindowBuilder::always_on_top(bool on) {
  options_.always_on_top = on;
  return *this;
}
WindowBuilder& WindowBuilder::minimizable(bool on) {
  options_.minimizable = on;
  return *this;
}
WindowBuilder& WindowBuilder::maximizable(bool on) {
  options_.maximizable = on;
  return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
  options_.visible = on;
  return *this;
}
WindowBuilder& WindowBuilder::focused(bool on) {
  options_.focused = on;
  return *this;
}
WindowBuilder& WindowBuilder::skip_taskbar(bool on) {
  options_.skip_taskbar = on;
  return *this;
}
WindowBuilder& WindowBuilder::user_agent(std::string ua) {
  options_.user_agent = std::move(ua);
  return *this;
}
// Adds to the scripts given so far, and they are added to the page in the order of these calls.
// The handler setters below replace an earlier handler instead.
WindowBuilder& WindowBuilder::initialization_script(std::string s) {
  options_.initialization_scripts.push_back(std::move(s));
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler h) {
  options_.on_navigation = std::move(h);
  return *this;
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler h) {
  options_.on_new_window = std::move(h);
  return *this;
}
WindowBuilder& WindowBuilder::on_download(DownloadHandler h) {
  options_.on_download = std::move(h);
  return *this;
}

// Works on a copy of the options, so one builder can create several windows, provided the label is
// changed or free again. It waits for the main thread and returns its result or error.
Result<Window> WindowBuilder::build(const AppHandle& app) const {
  auto core = app.core();
  if (!core) return fail("the application has shut down");
  // Held through a shared pointer so that the lambda, whose captures are const, can still move the
  // options out.
  auto options = std::make_shared<WindowOptions>(options_);
  return detail::run_on_main_sync([core, options]() -> Result<Window> {
    auto wv = detail::create_webview(core, std::move(*options));
    if (!wv) return fail(wv.error().text);
    return Window(core, (*wv)->label);
  });
}

// --- Window ---

Window::Window(std::shared_ptr<AppCore> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}
// A handle is no more than an application and a label, looked up anew at each operation. It may
// outlive its window, and it then refers to any later window with the same label. An application
// already gone gives a null pointer, which act and query check for.
Window::Window(const AppHandle& app, std::string label) : Window(app.core(), std::move(label)) {}

namespace {

// Runs an action on the main thread (at once when already there).
void act(const std::shared_ptr<AppCore>& app, const std::string& label,
         std::function<void(WebviewCore&)> f) {
  if (!app) return;
  // Captures by value, as the action may run after the caller has returned. The checks are made
  // inside it for the same reason: the window can vanish between posting and running.
  auto run = [app, label, f = std::move(f)] {
    if (app->closed) return;
    auto wv = app->find(label);
    if (wv && wv->window) f(*wv);
  };
  if (on_main_thread()) {
    run();
  } else {
    post_to_main(std::move(run));
  }
}

// Reads something on the main thread and waits for the answer, which is why capturing by reference
// is fine here. A missing or closed application and a missing window all give the fallback.
template <class R>
R query(const std::shared_ptr<AppCore>& app, const std::string& label, R fallback,
        std::function<R(WebviewCore&)> f) {
  if (!app) return fallback;
  return detail::run_on_main_sync([&]() -> R {
    if (app->closed) return fallback;
    auto wv = app->find(label);
    if (!wv || !wv->window) return fallback;
    return f(*wv);
  });
}

// Needs a non-null window, which act and query have checked before they call their action.
GtkWindow* gtk_window_of(WebviewCore& wv) {
  return GTK_WINDOW(wv.window);
}

// Moves the window, and sizes its content when `size` is given, with the
// position read at `anchor`. The window manager counts its frame from the
// gravity, so the gravity reaches it before the request; a move with a new
// size goes as one request, so that the corner is that of the new size.
void place(WebviewCore& wv, LogicalPosition p, std::optional<LogicalSize> size,
           PositionAnchor anchor) {
  GtkWindow* window = gtk_window_of(wv);
  const GdkGravity gravity = gravity_of(anchor);
  // Sent only on a change. A set_bounds with BottomRight leaves its gravity behind, and a later
  // set_position turns it back to top left here.
  if (gtk_window_get_gravity(window) != gravity) {
    gtk_window_set_gravity(window, gravity);
    detail::x11_send_gravity(gtk_widget_get_window(wv.window), gravity);
  }
  const int x = static_cast<int>(p.x);
  const int y = static_cast<int>(p.y);
  GdkWindow* gw = gtk_widget_get_window(wv.window);
  if (!size) {
    gtk_window_move(window, x, y);
    return;
  }
  const int w = static_cast<int>(size->width);
  const int h = static_cast<int>(size->height);
  // The toolkit keeps the new size as the one it asks for from now on.
  gtk_window_resize(window, w, h);
  // For example, (800, 600) with size 200 by 100 and BottomRight puts the frame's corner at (1000,
  // 700). Moving first with an old size of 300 by 200 would fix it at (1100, 800). An unmapped
  // window has no such intermediate state, so the toolkit simply keeps both values until it is
  // shown.
  if (gw && gtk_widget_get_mapped(wv.window)) {
    gdk_window_move_resize(gw, x, y, w, h);
  } else {
    gtk_window_move(window, x, y);
  }
}

}  // namespace

bool Window::exists() const {
  return app_ && !app_->closed && app_->find(label_) != nullptr;
}

std::optional<std::string> Window::url() const {
  return query<std::optional<std::string>>(app_, label_, std::nullopt,
                                           [](WebviewCore& wv) -> std::optional<std::string> {
                                             // The committed address wins, so during a load this
                                             // still names the page that is shown. Before the
                                             // first commit it falls back to the address the view
                                             // was asked to load.
                                             if (!wv.committed_url.empty()) return wv.committed_url;
                                             const char* uri = webkit_web_view_get_uri(wv.view);
                                             if (!uri) return std::nullopt;
                                             return std::string(uri);
                                           });
}

// The load passes through on_decide_policy, so the window's on_navigation handler can refuse it as
// it can a page's own navigation.
void Window::navigate(const std::string& url) const {
  act(app_, label_, [url](WebviewCore& wv) { webkit_web_view_load_uri(wv.view, url.c_str()); });
}
void Window::reload() const {
  act(app_, label_, [](WebviewCore& wv) { webkit_web_view_reload(wv.view); });
}
void Window::show() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_widget_show(wv.window); });
}
void Window::hide() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_widget_hide(wv.window); });
}
void Window::unminimize() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_window_deiconify(gtk_window_of(wv)); });
}
void Window::set_focus() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_window_present(gtk_window_of(wv)); });
}
// Goes through the delete signal, so CloseRequested is sent and a handler can keep the window
// open.
void Window::close() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_window_close(gtk_window_of(wv)); });
}
// Skips that question: the window goes at once and handlers hear only of Destroyed.
void Window::destroy() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_widget_destroy(wv.window); });
}
void Window::set_fullscreen(bool on) const {
  act(app_, label_, [on](WebviewCore& wv) {
    if (on) {
      gtk_window_fullscreen(gtk_window_of(wv));
    } else {
      gtk_window_unfullscreen(gtk_window_of(wv));
    }
  });
}
void Window::set_always_on_top(bool on) const {
  act(app_, label_, [on](WebviewCore& wv) { gtk_window_set_keep_above(gtk_window_of(wv), on); });
}
void Window::set_position(LogicalPosition p) const {
  act(app_, label_, [p](WebviewCore& wv) { place(wv, p, std::nullopt, PositionAnchor::TopLeft); });
}
// Position and size travel together through place, which set_position followed by set_size would
// not do.
void Window::set_bounds(LogicalPosition p, LogicalSize size, PositionAnchor anchor) const {
  act(app_, label_, [p, size, anchor](WebviewCore& wv) { place(wv, p, size, anchor); });
}
void Window::set_size(LogicalSize s) const {
  act(app_, label_, [s](WebviewCore& wv) {
    gtk_window_resize(gtk_window_of(wv), static_cast<int>(s.width), static_cast<int>(s.height));
  });
}
void Window::set_title(const std::string& title) const {
  act(app_, label_,
      [title](WebviewCore& wv) { gtk_window_set_title(gtk_window_of(wv), title.c_str()); });
}
void Window::maximize() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_window_maximize(gtk_window_of(wv)); });
}
void Window::unmaximize() const {
  act(app_, label_, [](WebviewCore& wv) { gtk_window_unmaximize(gtk_window_of(wv)); });
}

bool Window::is_focused() const {
  return query<bool>(app_, label_, false, [](WebviewCore& wv) {
    // The toolkit's view and the flag from the focus signals can differ for a moment; either one
    // is enough.
    return gtk_window_is_active(gtk_window_of(wv)) || wv.focused;
  });
}
bool Window::is_visible() const {
  return query<bool>(app_, label_, false,
                     [](WebviewCore& wv) { return gtk_widget_get_visible(wv.window) != 0; });
}
bool Window::is_minimized() const {
  return query<bool>(app_, label_, false, [](WebviewCore& wv) { return wv.minimized; });
}
bool Window::is_maximized() const {
  return query<bool>(app_, label_, false, [](WebviewCore& wv) { return wv.maximized; });
}
bool Window::is_fullscreen() const {
  return query<bool>(app_, label_, false, [](WebviewCore& wv) { return wv.fullscreen; });
}
// Measured and scaled as in on_configure, so the value can be compared with the position of a
// Moved event.
std::optional<PhysicalPosition> Window::outer_position() const {
  return query<std::optional<PhysicalPosition>>(app_, label_, std::nullopt, [](WebviewCore& wv) {
    int x = 0, y = 0;
    frame_origin(wv.window, x, y);
    return std::optional(scaled(x, y, gtk_widget_get_scale_factor(wv.window)));
  });
}
// Physical pixels, unlike the logical size that set_size takes: a window set to 800 by 600 reports
// 1600 by 1200 at scale 2.
std::optional<PhysicalSize> Window::inner_size() const {
  return query<std::optional<PhysicalSize>>(app_, label_, std::nullopt, [](WebviewCore& wv) {
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window_of(wv), &w, &h);
    return std::optional(scaled_size(w, h, gtk_widget_get_scale_factor(wv.window)));
  });
}
std::optional<double> Window::scale_factor() const {
  return query<std::optional<double>>(app_, label_, std::nullopt, [](WebviewCore& wv) {
    return std::optional<double>(gtk_widget_get_scale_factor(wv.window));
  });
}
std::optional<Monitor> Window::current_monitor() const {
  // Null until the window has been realised, as there is nothing on a screen to look up before.
  // The caller then gets no monitor.
  auto gdk_monitor = query<GdkMonitor*>(app_, label_, nullptr, [](WebviewCore& wv) -> GdkMonitor* {
    GdkWindow* gw = gtk_widget_get_window(wv.window);
    if (!gw) return nullptr;
    return gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  });
  if (!gdk_monitor) return std::nullopt;
  for (auto& m : AppHandle(app_).monitors()) {
    // Match by position: the handle list is built from the same displays.
    auto geometry = detail::run_on_main_sync([gdk_monitor] {
      GdkRectangle r;
      gdk_monitor_get_geometry(gdk_monitor, &r);
      const int s = gdk_monitor_get_scale_factor(gdk_monitor);
      // Scaled to physical pixels, since that is the form in which the listed monitors give their
      // position.
      return PhysicalPosition{r.x * s, r.y * s};
    });
    if (m.position == geometry) return m;
  }
  return std::nullopt;
}

void Window::emit(const std::string& event, Json payload) const {
  if (app_) AppHandle(app_).emit_to(label_, event, std::move(payload));
}

// On the main thread the result says whether the web view took the script. From another thread it
// says only that the window was there when asked. In neither case does it tell whether the script
// succeeded; eval_async reports that.
bool Window::eval(const std::string& script) const {
  if (!app_ || app_->closed) return false;
  if (!on_main_thread()) {
    // Handed over to the main thread: what is known now is whether the
    // window is there to receive it.
    if (!app_->find(label_)) return false;
    act(app_, label_, [script](WebviewCore& wv) { wv.run_script(script); });
    return true;
  }
  auto wv = app_->find(label_);
  return wv && wv->window && wv->run_script(script);
}

// Runs the text as the body of an async function, so it must use return to yield a value, and a
// promise it returns is awaited. The callback runs on the main thread with the value as JSON or
// with the error text.
void Window::eval_async(const std::string& script, std::function<void(Result<Json>)> done) const {
  // Shared, so that the action can be copied on its way to the main thread without copying the
  // callback itself.
  auto holder = std::make_shared<std::function<void(Result<Json>)>>(std::move(done));
  act(app_, label_, [script, holder](WebviewCore& wv) {
    auto* data = new std::shared_ptr<std::function<void(Result<Json>)>>(holder);
    webkit_web_view_call_async_javascript_function(
        wv.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer p) {
          // Takes back the pointer that went through the C interface as plain data, so it is freed
          // on each way out of this callback.
          std::unique_ptr<std::shared_ptr<std::function<void(Result<Json>)>>> cb(
              static_cast<std::shared_ptr<std::function<void(Result<Json>)>>*>(p));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) {
            std::string text = error ? error->message : "script failed";
            g_clear_error(&error);
            run_guarded_or_exit([&] { (**cb)(fail(text)); });
            return;
          }
          // The answer stays JSON null for undefined, which has no JSON form, and for values that
          // give no JSON text.
          Result<Json> result = Json(nullptr);
          if (!jsc_value_is_undefined(value)) {
            char* json = jsc_value_to_json(value, 0);
            if (json) {
              // The script's value gets the same size and depth limits as call arguments. One that
              // exceeds them reaches the callback as an error instead of being cut short.
              const JsonLimits limits{kMaxCallArgumentBytes, kMaxCallArgumentDepth};
              auto parsed = parse_bounded_json<Json>(json, limits);
              if (parsed) {
                result = std::move(parsed).value();
              } else {
                result = fail("the script's value could not be read: " +
                              parsed.error().describe(limits));
              }
              g_free(json);
            }
          }
          g_object_unref(value);
          run_guarded_or_exit([&] { (**cb)(std::move(result)); });
        },
        data);
  });
}

}  // namespace velmor::framework
