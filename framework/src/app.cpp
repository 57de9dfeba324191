/*
 * Carries an application from its builder to its shutdown, with the handle that other code uses to
 * reach it. Builder moves its collected parts into one shared AppCore, App runs the main loop on
 * it, and AppHandle, plug-ins and windows work through that same core. Calls that touch the
 * toolkit are posted to the main thread or run there while the caller waits. The atomic closed
 * flag marks the end: tasks posted earlier check it when their turn comes. Shutdown first stops
 * the threads while the main loop keeps turning, and only then takes down web views and the web
 * context.
 */
#include <thread>

#include "core.hpp"
#include "framework/log_targets.hpp"
#include "framework/page_api.hpp"
#include "system/user_dirs.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"

namespace velmor::framework {

using detail::AppCore;
using detail::WebviewCore;

// --- Plugin defaults ---

Status Plugin::setup(AppHandle&) {
  return {};
}
bool Plugin::invoke(AppHandle&, std::string_view, PageCall&) {
  return false;
}
void Plugin::on_window_created(AppHandle&, const Window&) {}
void Plugin::on_window_event(AppHandle&, const Window&, const WindowEvent&) {}
void Plugin::on_exit(AppHandle&) {}

// --- AppCore ---

std::shared_ptr<WebviewCore> AppCore::find(const std::string& label) const {
  // The shared pointer is copied under the lock, so the web view stays alive for the caller even
  // if its window is removed right afterwards.
  std::lock_guard g(windows_m);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

// Plug-ins hear the event in the order they were registered, the application's own handler last.
// All receive the same event object, so a prevent_close by one of them can be seen by those that
// follow. shared_from_this requires that the core is already held by a shared pointer.
void AppCore::window_event_to_handlers(const std::string& label, const WindowEvent& event) {
  AppHandle app(shared_from_this());
  Window window(shared_from_this(), label);
  for (auto& p : plugins) p->on_window_event(app, window, event);
  if (window_event) window_event(app, window, event);
}

// --- AppHandle ---

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

StateRegistry& AppHandle::states() const {
  return *core_->states;
}
const std::vector<std::shared_ptr<Plugin>>& AppHandle::plugins() const {
  return core_->plugins;
}
Runtime& AppHandle::runtime() const {
  return *core_->runtime;
}
const Context& AppHandle::context() const {
  return core_->context;
}

// Answers nothing once the application has closed, even for a label still in the table. The answer
// is a handle by label, so the window may be gone by the time it is used.
std::optional<Window> AppHandle::window(const std::string& label) const {
  if (!core_ || core_->closed || !core_->find(label)) return std::nullopt;
  return Window(core_, label);
}

std::vector<std::string> AppHandle::window_labels() const {
  std::vector<std::string> labels;
  if (!core_) return labels;
  std::lock_guard g(core_->windows_m);
  for (auto& [label, _] : core_->windows) labels.push_back(label);
  return labels;
}

namespace {

// An event emitted off the loop has its pages' script written where it was
// emitted; the loop only hands it to the pages that listen.
std::string script_off_the_loop(const std::string& event, const Json& payload) {
  return on_main_thread() ? std::string() : detail::event_script(event, payload);
}

}  // namespace

// The script is written before the payload is moved into the task; the other way round it would be
// made from an emptied payload. The task holds the core, which therefore lives until the event is
// delivered, and tests closed only when it runs, so an event still queued when shutdown begins
// reaches no page. No label is passed, unlike in emit_to.
void AppHandle::emit(const std::string& event, Json payload) const {
  auto core = core_;
  std::string script = script_off_the_loop(event, payload);
  post_to_main([core, event, payload = std::move(payload), script = std::move(script)]() mutable {
    if (!core->closed) core->deliver_event(std::nullopt, event, payload, std::move(script));
  });
}

void AppHandle::emit_to(const std::string& window_label, const std::string& event,
                        Json payload) const {
  auto core = core_;
  std::string script = script_off_the_loop(event, payload);
  post_to_main([core, window_label, event, payload = std::move(payload),
                script = std::move(script)]() mutable {
    if (!core->closed) core->deliver_event(window_label, event, payload, std::move(script));
  });
}

// The id is taken and the listener stored under one lock, so two threads that listen at once get
// different ids. The counter only goes up, so an id removed by unlisten is not given to a later
// listener.
uint64_t AppHandle::listen(const std::string& event, EventListener listener) const {
  std::lock_guard g(core_->listeners_m);
  const uint64_t id = core_->next_listener++;
  core_->native_listeners.push_back({id, event, std::move(listener)});
  return id;
}

// An unknown or already removed id matches no entry and changes nothing.
void AppHandle::unlisten(uint64_t id) const {
  std::lock_guard g(core_->listeners_m);
  std::erase_if(core_->native_listeners, [id](const auto& l) { return l.id == id; });
}

// The handler runs in a later turn of the main loop, not inside this call, and is skipped if the
// application has closed by then.
void AppHandle::dispatch_menu_event(const std::string& id) const {
  auto core = core_;
  post_to_main([core, id] {
    if (!core->closed && core->menu_event) core->menu_event(AppHandle(core), id);
  });
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  post_to_main(std::move(task));
}

namespace {

// GDK gives the geometry in logical units and a whole-number scale, and both position and size are
// multiplied by it. A display at x 1920 of 1920 by 1080 with scale 2 becomes x 3840 and 3840 by
// 2160.
Monitor monitor_of(GdkDisplay* display, GdkMonitor* m) {
  Monitor out;
  // The output name is looked up by index while the caller has only the monitor pointer, so the
  // index is found by comparing pointers. Without a match the name stays unset.
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == m) out.name = detail::x11_output_name(display, i);
  }
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  out.scale_factor = scale;
  out.position = {r.x * scale, r.y * scale};
  out.size = {static_cast<unsigned>(r.width * scale), static_cast<unsigned>(r.height * scale)};
  return out;
}

}  // namespace

// Without a display the list is empty. The caller waits until the main thread has gathered it.
std::vector<Monitor> AppHandle::monitors() const {
  return detail::run_on_main_sync([] {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      out.push_back(monitor_of(display, gdk_display_get_monitor(display, i)));
    }
    return out;
  });
}

// Nothing is answered without a display, and also when the display names no primary monitor;
// callers have to cope with both.
std::optional<Monitor> AppHandle::primary_monitor() const {
  return detail::run_on_main_sync([]() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::nullopt;
    return monitor_of(display, m);
  });
}

// This resolves the user's configuration folder, while app_local_data_dir resolves the data
// folder. Web data goes below the latter, so the two must not be swapped.
Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return system::resolve_user_dir(system::UserDir::Config, core_->context.identifier,
                                  system::process_env, system::account_home_dir());
}
Result<std::filesystem::path> AppHandle::app_local_data_dir() const {
  return system::resolve_user_dir(system::UserDir::Data, core_->context.identifier,
                                  system::process_env, system::account_home_dir());
}
Result<std::filesystem::path> AppHandle::app_cache_dir() const {
  return system::resolve_user_dir(system::UserDir::Cache, core_->context.identifier,
                                  system::process_env, system::account_home_dir());
}

Status AppHandle::allow_tls_certificate_for_host(const std::string& pem,
                                                 const std::string& host) const {
  auto core = core_;
  return detail::run_on_main_sync([core, pem, host]() -> Status {
    GError* error = nullptr;
    // The length -1 tells GLib that the text ends at its zero byte.
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!cert) {
      std::string text = error ? error->message : "invalid certificate";
      g_clear_error(&error);
      return fail(text);
    }
    // A core from build_headless is given no web context; the certificate is then only checked for
    // being readable.
    if (core->web_context) {
      webkit_web_context_allow_tls_certificate_for_host(core->web_context, cert, host.c_str());
    }
    g_object_unref(cert);
    return {};
  });
}

// Answers false when there is no application or it has closed, and true once the quit is posted.
// The loop ends later on the main thread, so the caller goes on running after this returns.
bool AppHandle::exit(int code) const {
  auto core = core_;
  if (!core || core->closed) return false;
  // The exchange lets only the first request set this code: after exit(3) and then exit(0),
  // requested_exit still answers 3.
  if (!core->exit_requested.exchange(true)) core->requested_exit_code = code;
  post_to_main([core, code] {
    core->exit_code = code;
    // The loop exists only while run is at work; a task that runs outside that time records its
    // code and has nothing to quit.
    if (core->loop) g_main_loop_quit(core->loop);
  });
  return true;
}

std::optional<int> AppHandle::requested_exit() const {
  if (!core_ || !core_->exit_requested) return std::nullopt;
  return core_->requested_exit_code.load();
}

// run calls this after its loop ends, and others may call it earlier. The exchange gives the work
// to the first caller, so each plug-in's on_exit is called from here at most once.
void AppHandle::clean_up_before_exit() const {
  if (!core_ || core_->exit_cleaned_up.exchange(true)) return;
  AppHandle self(core_);
  for (auto& p : core_->plugins) p->on_exit(self);
}

// Hands a thread to the application, which joins it at shutdown. The stopped flag is read under
// the same lock under which stop_threads sets it and takes the list, so no thread can slip into
// the list after it was emptied.
void AppHandle::own_thread(Thread thread) const {
  if (!core_) return;
  {
    std::lock_guard g(core_->threads_m);
    if (!core_->threads_stopped) {
      // One-shot threads come and go for the application's whole life: those
      // that have ended are joined as others come.
      std::erase_if(core_->threads, [](Thread& t) {
        // Only threads that have ended are joined here, so the lock is not held for the length of
        // a running body.
        if (!t.ended()) return false;
        t.join();
        return true;
      });
      core_->threads.push_back(std::move(thread));
      return;
    }
  }
  // The application is already stopping its threads, so this one is stopped and joined by the
  // caller, with the lock released because its body may need some time.
  thread.request_stop();
  if (thread.joinable()) thread.join();
}

// Asks every registered thread to stop, then waits for them until one common deadline. A thread
// still running at that point is handed to the keeper of late threads instead of being waited for
// here.
void detail::AppCore::stop_threads(std::chrono::milliseconds limit) {
  std::vector<Thread> owned;
  std::vector<std::shared_ptr<AppThreadSlot>> kept;
  {
    std::lock_guard g(threads_m);
    threads_stopped = true;
    owned.swap(threads);
    for (auto& weak : app_threads) {
      // Only weak references are listed. Locking one keeps the slot alive through the joins below,
      // even if its AppThread is destroyed meanwhile; a slot already gone needs nothing.
      if (auto slot = weak.lock()) kept.push_back(std::move(slot));
    }
    app_threads.clear();
  }
  // All are asked first, so that they wind down side by side.
  for (auto& t : owned) t.request_stop();
  for (auto& slot : kept) slot->stop.request_stop();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    // The time left shrinks with every join: with a limit of 1500 ms and a first thread that takes
    // 1000 ms, the second gets 500 ms. Clamping at zero keeps the wait from turning negative once
    // the deadline has passed.
    return std::max(deadline - std::chrono::steady_clock::now(),
                    std::chrono::steady_clock::duration::zero());
  };
  size_t late = 0;
  auto join_or_keep = [&](Thread& t) {
    if (!t.joinable() || t.join_for(std::chrono::duration_cast<Duration>(left()))) return;
    ++late;
    late_threads().keep("application thread", std::move(t));
  };
  for (auto& t : owned) join_or_keep(t);
  for (auto& slot : kept) {
    // AppThread::join takes the same lock, so the thread is never joined there while it is being
    // joined or moved away here.
    std::lock_guard g(slot->m);
    join_or_keep(slot->thread);
  }
  if (late > 0) {
    log::warn(kLogFramework, "application shut down while its threads still run",
              {log::f("threads", late)});
  }
}

// --- AppThread ---

Result<AppThread> AppThread::spawn(const AppHandle& app, ThreadOptions options,
                                   std::function<void(std::stop_token)> body) {
  auto thread = Thread::spawn(std::move(options), std::move(body));
  if (!thread) return fail(thread.error().text);
  auto slot = std::make_shared<detail::AppThreadSlot>();
  // The stop source is kept beside the thread so that a stop can be requested without the slot's
  // lock, also while another thread holds that lock to join.
  slot->stop = thread->stop_source();
  slot->thread = std::move(*thread);
  AppThread out;
  out.slot_ = slot;
  if (const auto& core = app.core()) {
    std::lock_guard g(core->threads_m);
    if (!core->threads_stopped) {
      std::erase_if(core->app_threads, [](const auto& w) { return w.expired(); });
      core->app_threads.push_back(slot);
      return out;
    }
  }
  // With no core, or with one that has stopped its threads, nobody else would ask this thread to
  // end. It is asked at once and still returned as a success; its body may already be running and
  // has to watch its stop token.
  out.request_stop();
  return out;
}

AppThread& AppThread::operator=(AppThread&& o) noexcept {
  // The thread held so far is stopped and joined before its slot is replaced. Without the self
  // check, a move onto itself would end the thread.
  if (this != &o) {
    request_stop();
    join();
    slot_ = std::move(o.slot_);
  }
  return *this;
}

AppThread::~AppThread() {
  // The stop has to come before the join, or a body that runs until it is asked to stop would be
  // waited for without end. A moved-from object has no slot, and both calls then do nothing.
  request_stop();
  join();
}

void AppThread::request_stop() {
  if (slot_) slot_->stop.request_stop();
}

void AppThread::join() {
  if (!slot_) return;
  std::lock_guard g(slot_->m);
  slot_->thread.join();
}

// --- Builder ---

Builder::Builder() : states_(std::make_unique<StateRegistry>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  menu_event_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::runtime_options(Runtime::Options options) {
  runtime_options_ = std::move(options);
  return *this;
}

namespace {

// Answers requests for the local scheme from the embedded assets. When neither the path nor the
// index page is found, or the application is gone, the request ends with a not-found error.
void serve_local_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<AppCore>*>(data);
  auto core = weak->lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (core && core->context.assets) {
    asset = core->context.assets(path ? path : "/");
    // Every path the table does not hold, the root included, shows the
    // launch screen.
    if (!asset) asset = core->context.assets("/index.html");
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The page may read the stream after this function has returned, so the bytes move to the heap
  // and are tied to the stream's lifetime.
  auto* bytes = new std::string(std::move(asset->bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()),
      [](gpointer) {});  // the string is freed with the stream below
  g_object_set_data_full(G_OBJECT(stream), "velmor-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()),
                                   asset->content_type.c_str());
  g_object_unref(stream);
}

// Answers null for an empty icon or one whose byte count does not fit its size: 32 by 32 pixels
// need exactly 4096 bytes. The widening to size_t comes before the multiplication so that large
// sides do not wrap.
GdkPixbuf* pixbuf_of(const WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  // The pixbuf uses the pixels in place instead of copying them, so it gets a copy of its own,
  // freed by the callback when the pixbuf goes.
  auto* copy = new std::vector<uint8_t>(icon.rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
      [](guchar*, gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, copy);
}

// Falls back to a context that keeps nothing on disk when either folder cannot be resolved, so a
// missing home folder does not stop the start.
WebKitWebContext* make_web_context(const Context& context) {
  if (context.ephemeral_web_data) return webkit_web_context_new_ephemeral();
  auto data = system::resolve_user_dir(system::UserDir::Data, context.identifier,
                                       system::process_env, system::account_home_dir());
  auto cache = system::resolve_user_dir(system::UserDir::Cache, context.identifier,
                                        system::process_env, system::account_home_dir());
  if (!data || !cache) return webkit_web_context_new_ephemeral();
  const std::string data_dir = (*data / "webkit").string();
  const std::string cache_dir = (*cache / "webkit").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The platform keeps the member signed in with cookies.
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx),
                                               (data_dir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return ctx;
}

}  // namespace

// Moves the builder's parts into the core, which leaves the builder without its registry and
// plug-ins; that is why both build functions are called on an expiring builder.
std::shared_ptr<AppCore> Builder::make_core(Context context) {
  detail::set_toolkit_thread();
  auto core = std::make_shared<AppCore>();
  core->context = std::move(context);
  core->states = std::move(states_);
  core->runtime = std::make_unique<Runtime>(runtime_options_);
  core->plugins = std::move(plugins_);
  core->invoke = std::move(invoke_);
  core->window_event = std::move(window_event_);
  core->menu_event = std::move(menu_event_);
  core->setup = std::move(setup_);
  return core;
}

// Sets up neither GTK nor a web context, and does not call the plug-ins' setup.
App Builder::build_headless(Context context) && {
  return App(make_core(std::move(context)));
}

Result<App> Builder::build(Context context) && {
  // The toolkit is tried before anything is moved out of the builder or any thread is started, so
  // a missing display leaves nothing to undo.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("the windowing toolkit could not be set up (no display)");
  }
  auto core = make_core(std::move(context));

  core->web_context = make_web_context(core->context);
  const std::string scheme(kLocalScheme);
  // The callback gets a weak reference: the core owns the web context, and a strong one held by
  // the context would keep both alive for good. The same holds for the download signal below.
  webkit_web_context_register_uri_scheme(
      core->web_context, scheme.c_str(), serve_local_asset, new std::weak_ptr<AppCore>(core),
      [](gpointer p) { delete static_cast<std::weak_ptr<AppCore>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  g_signal_connect_data(
      core->web_context, "download-started", G_CALLBACK(detail::on_download_started),
      new std::weak_ptr<AppCore>(core),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<AppCore>*>(p); },
      GConnectFlags(0));

  if (core->context.default_window_icon) {
    if (GdkPixbuf* icon = pixbuf_of(*core->context.default_window_icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }

  // The App exists before the plug-ins are set up, so that an early return on a failed setup
  // destroys it and thereby shuts down the runtime and any threads already started.
  App app(core);
  AppHandle handle(core);
  for (auto& p : core->plugins) {
    if (auto s = p->setup(handle); !s) return fail(p->name() + ": " + s.error().text);
  }
  return app;
}

// --- App ---

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&& o) noexcept {
  if (this != &o) {
    // The application held so far is shut down before its core is replaced. The source is left
    // without a core, so its own shutdown returns at once.
    shutdown();
    core_ = std::move(o.core_);
  }
  return *this;
}
App::~App() {
  shutdown();
}

Status App::run_setup() {
  if (core_->setup_done) return {};
  // The mark is set before the hook runs: a hook that failed, or that leads back here, is not run
  // again, and a later call answers success.
  core_->setup_done = true;
  if (!core_->setup) return {};
  return core_->setup(AppHandle(core_));
}

int App::run() {
  core_->loop = g_main_loop_new(nullptr, FALSE);
  App* self = this;
  // The setup hook runs as a task of the loop, so an exit requested inside it finds the loop to
  // quit. A failed setup is a fatal stop, since there is no caller to hand the error to.
  post_to_main([self] {
    if (auto s = self->run_setup(); !s) panic("Failed to setup app: " + s.error().text);
  });
  g_main_loop_run(core_->loop);
  // Plug-ins are told of the end while windows and runtime still exist; shutdown takes those down
  // later.
  AppHandle(core_).clean_up_before_exit();
  g_main_loop_unref(core_->loop);
  // Shutdown keeps dispatching posted tasks, and a late exit task must not find the freed loop
  // here.
  core_->loop = nullptr;
  return core_->exit_code;
}

void App::shutdown() {
  // Setting closed first makes queued events and new exit calls give up, and a second shutdown,
  // such as the destructor's after an explicit one, returns here.
  if (!core_ || core_->closed.exchange(true)) return;
  // Workers may be waiting for the main thread; keep it turning while they
  // finish.
  std::atomic<bool> stopped{false};
  std::thread joiner([&] {
    // The application's own threads first (those it owns and the loops and
    // tasks that hold it during their work), within the runtime's limit:
    // they may still hand work to the runtime or wait for the main thread,
    // and none of them may be the one that lets go of the application last.
    core_->stop_threads(Runtime::kShutdownWait);
    core_->runtime->shutdown();
    stopped = true;
  });
  // A worker that waits for a call on the main thread would never end if this thread simply
  // joined. Iterations do not block, and a pause of one millisecond when nothing is pending keeps
  // the wait from using a whole processor.
  while (!stopped) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  joiner.join();

  // The web views are taken out under the lock but told to let go without it, so that whatever
  // forget sets off can still look up windows.
  std::vector<std::shared_ptr<WebviewCore>> webviews;
  {
    std::lock_guard g(core_->windows_m);
    for (auto& [_, w] : core_->windows) webviews.push_back(w);
    core_->windows.clear();
  }
  for (auto& w : webviews) w->forget();
  // Messages of the pages that are gone are not read.
  core_->waiting_messages.clear();
  if (core_->waiting_messages_source) g_source_remove(core_->waiting_messages_source);
  core_->waiting_messages_source = 0;
  if (core_->web_context) {
    // The context is released only after the web views made use of it no longer; clearing the
    // pointer makes later checks see that it is gone.
    g_object_unref(core_->web_context);
    core_->web_context = nullptr;
  }
  // Let GTK finish the destruction it queued.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace velmor::framework
