// The application: built once from a builder and the application context, it
// owns the event loop on the main thread, the windows, the managed states, the
// asynchronous runtime and the invoke bridge between pages and the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/authority.hpp"
#include "framework/invoke.hpp"
#include "framework/json.hpp"
#include "framework/runtime.hpp"
#include "framework/state.hpp"
#include "framework/window.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::framework {

namespace detail {
struct AppCore;
struct AppThreadSlot;
}  // namespace detail

// One embedded page asset as it is served.
struct Asset {
  std::string content_type;
  std::string bytes;
};
// Answers the asset stored under a request path ("/index.html"), if any.
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

struct WindowIcon {
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
  unsigned width = 0;
  unsigned height = 0;
};

// What the application context hands to the framework.
struct Context {
  std::string identifier;  // names the per-user folders
  std::string product_name;
  std::string version;
  AuthorityCheck authority;  // none: every page call is refused
  AssetResolver assets;
  // Scripts installed into every admitted page before its own scripts (the
  // page API first). Empty: the framework's own page API alone.
  std::vector<std::string> page_api_scripts;
  // The pages that get the page API, as web-view URL patterns
  // ("https://*.example.org/*"); the local pages always do. Empty: every page.
  std::vector<std::string> page_api_urls;
  // Whether the authority admits any call from a page: only such a page gets
  // its invoke key; the calls of any other are refused. None: every page
  // with the page API gets it, and the authority judges each call alone.
  std::function<bool(const CallSite& page)> page_admission;
  std::optional<WindowIcon> default_window_icon;
  // Keeps cookies and storage in memory only (tests).
  bool ephemeral_web_data = false;
};

class App;
class AppHandle;

// A plug-in: named, with its own page commands ("plugin:<name>|<command>").
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called while the application is built, in registration order.
  virtual Status setup(AppHandle& app);
  // A page command of this plug-in (`command` without the prefix); answers
  // whether it is known. Runs on the main thread after the authority check.
  virtual bool invoke(AppHandle& app, std::string_view command, PageCall& call);
  // A window of the application was built and is about to be shown (main
  // thread).
  virtual void on_window_created(AppHandle& app, const Window& window);
  // Every window event, before the application's handler.
  virtual void on_window_event(AppHandle& app, const Window& window, const WindowEvent& event);
  // When the event loop is about to end.
  virtual void on_exit(AppHandle& app);
};

using SetupHook = std::function<Status(AppHandle app)>;
using WindowEventHandler =
    std::function<void(AppHandle app, const Window& window, const WindowEvent& event)>;
using MenuEventHandler = std::function<void(AppHandle app, const std::string& id)>;
using EventListener = std::function<void(const Json& payload)>;

// Cheap to copy; usable from any thread. After the application has shut down
// every operation does nothing.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  template <ManagedState T>
  T& state() const {
    return states().state<T>();
  }
  template <ManagedState T>
  T* try_state() const {
    return states().try_state<T>();
  }
  template <ManagedState T>
  bool manage(std::shared_ptr<T> value) const {
    return states().manage<T>(std::move(value));
  }
  StateRegistry& states() const;

  // The registered plug-in of type P (the first one), or null.
  template <class P>
  P* plugin() const {
    for (const auto& p : plugins()) {
      if (auto* typed = dynamic_cast<P*>(p.get())) return typed;
    }
    return nullptr;
  }
  const std::vector<std::shared_ptr<Plugin>>& plugins() const;

  Runtime& runtime() const;
  const Context& context() const;

  std::optional<Window> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;

  // Sends an event to every page and to the program's listeners.
  void emit(const std::string& event, Json payload) const;
  // Sends an event to the pages of one window (and the program's listeners).
  void emit_to(const std::string& window_label, const std::string& event, Json payload) const;
  // The program's own listener; runs on the main thread. Answers its id.
  uint64_t listen(const std::string& event, EventListener listener) const;
  void unlisten(uint64_t id) const;

  // Hands a menu event to the menu-event handler on the main thread.
  void dispatch_menu_event(const std::string& id) const;

  // Runs `task` on the main thread (see post_to_main).
  void run_on_main_thread(std::function<void()> task) const;

  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;

  // Per-user folders named by the identifier.
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_local_data_dir() const;
  Result<std::filesystem::path> app_cache_dir() const;

  // Trusts `pem_certificate` for `host` in every web view (test servers).
  Status allow_tls_certificate_for_host(const std::string& pem_certificate,
                                        const std::string& host) const;

  // Asks the event loop to end; App::run answers `code`. False when the
  // request cannot be delivered because the application has shut down.
  bool exit(int code) const;
  // The code of the first exit request, if one was made.
  std::optional<int> requested_exit() const;
  // The framework's clean-up before the process ends (the plug-ins' exit
  // work), for a process that ends without its event loop.
  void clean_up_before_exit() const;

  // Keeps a thread until it has ended or the application shuts down; the
  // shutdown asks it to stop and joins it before anything it may use goes
  // (the thread may hold this handle). A thread handed over after the
  // shutdown is stopped and joined at once.
  void own_thread(Thread thread) const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::AppCore> core_;
};

// A handle that does not keep the application alive, for threads and
// callbacks that may outlive it: they take a full handle for each use.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  explicit WeakAppHandle(const AppHandle& app) : core_(app.core()) {}

  // The application while it is alive; an empty handle (false) once it is gone.
  AppHandle lock() const { return AppHandle(core_.lock()); }
  bool expired() const { return core_.expired(); }

 private:
  std::weak_ptr<detail::AppCore> core_;
};

// A thread of the application's own work that holds the application while it
// works (a periodic pass, a background task). Its owner stops and joins it,
// as with Thread; and the application's shutdown stops and joins it first,
// together with the threads the application owns, when the owner still
// keeps it then. So such work is through before the application lets go of
// its states, and the application never ends on one of these threads. One
// that runs past the shutdown's limit goes to the process's keeper of late
// threads, which the program's exit waits for.
class AppThread {
 public:
  AppThread() = default;
  AppThread(AppThread&&) noexcept = default;
  // Stops and joins the thread it replaces.
  AppThread& operator=(AppThread&&) noexcept;
  AppThread(const AppThread&) = delete;
  AppThread& operator=(const AppThread&) = delete;
  // Asks the thread to stop and joins it.
  ~AppThread();

  // Starts a thread; fails with the system's reason. One started once the
  // application has shut down is asked to stop at once.
  static Result<AppThread> spawn(const AppHandle& app, ThreadOptions options,
                                 std::function<void(std::stop_token)> body);

  void request_stop();
  // Joins the thread; nothing to do when the shutdown has joined it.
  void join();

 private:
  std::shared_ptr<detail::AppThreadSlot> slot_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::shared_ptr<Plugin> plugin);
  // Registering the same type twice is a fatal stop.
  template <ManagedState T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!states_->manage<T>(std::move(value))) {
      panic("state " + std::string(T::kRegistryName) + " is already managed");
    }
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& setup(SetupHook hook);
  Builder& runtime_options(Runtime::Options options);

  // Sets up the windowing toolkit on the calling thread, which becomes the
  // main thread, and builds the application. Fails when there is no display.
  Result<App> build(Context context) &&;
  // Builds the application without the windowing toolkit: states, runtime,
  // events to the program's listeners and main-thread tasks work (the
  // calling thread's event loop runs them); windows cannot be built. For
  // unit tests and tools.
  App build_headless(Context context) &&;

 private:
  std::shared_ptr<detail::AppCore> make_core(Context context);

  std::unique_ptr<StateRegistry> states_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  WindowEventHandler window_event_;
  MenuEventHandler menu_event_;
  SetupHook setup_;
  Runtime::Options runtime_options_;
};

// The built application; its destruction closes every window and stops the
// runtime (main thread).
class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const { return AppHandle(core_); }

  // Runs the setup hook on the first turn of the loop, then the event loop
  // until exit(); answers the exit code. A setup hook that fails stops the
  // program with "Failed to setup app: " and its error.
  int run();

  // Runs the setup hook now (tests drive the loop themselves with run_until).
  Status run_setup();

 private:
  void shutdown();
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace velmor::framework
