// The framework's inner records, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/event_loop.hpp"
#include "framework/window.hpp"
#include "util/channel.hpp"

namespace velmor::framework::detail {

struct AppCore;

// A channel message, or the answer to a call, waiting for the next flush to
// its page.
struct OutMessage {
  uint64_t generation = 0;
  uint32_t channel = 0;
  uint64_t index = 0;
  // 'j': JSON text, 'b': Base64 bytes, 'a': an answer's arguments (JSON)
  char kind = 'j';
  std::string data;
};

struct WebviewCore : std::enable_shared_from_this<WebviewCore> {
  std::string label;
  std::weak_ptr<AppCore> app;
  WindowOptions options;

  // Main thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string invoke_key;
  std::string committed_url;
  bool provisional = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  PhysicalPosition last_position;
  PhysicalSize last_size;
  std::map<std::string, std::set<uint32_t>> listeners;
  // Large channel messages, kept until the page fetches them.
  std::map<std::pair<uint32_t, uint64_t>, OutMessage> fetchable;

  // Any thread.
  std::atomic<bool> alive{true};
  // Counts committed documents: channels and answers belong to one.
  std::atomic<uint64_t> generation{0};
  std::mutex out_m;  // guards the three below
  std::vector<OutMessage> outbox;
  std::map<uint32_t, uint64_t> next_index;  // per channel, this generation
  bool flush_scheduled = false;

  // Queues a channel message of the document `generation` and makes sure a
  // flush is scheduled; false when that document or the web view is gone.
  bool enqueue(uint64_t generation, uint32_t channel, char kind, std::string data);
  // The same for the answer to a call ([callback, ok, value] as JSON).
  bool enqueue_answer(uint64_t generation, std::string arguments);
  // Main thread: hands the queued messages and answers to the page in one
  // script.
  void flush();
  // Main thread: runs a script in the page without waiting; false when the
  // web view is gone.
  bool run_script(const std::string& script);
  // Main thread: tears the web view down (idempotent).
  void forget();

 private:
  bool queue_out(uint64_t generation, const std::function<OutMessage()>& message);
};

// The document a page's message came from, as it was when WebKit handed
// the message over: the call is judged and answered as of that document.
struct MessageOrigin {
  uint64_t generation = 0;
  std::string committed_url;
};

// A page's message whose text is not read yet.
struct WaitingMessage {
  std::weak_ptr<WebviewCore> webview;
  MessageOrigin origin;
  std::unique_ptr<JSCValue, void (*)(gpointer)> value{nullptr, g_object_unref};
};

struct NativeListener {
  uint64_t id = 0;
  std::string event;
  EventListener fn;
};

// The thread of an AppThread, shared by its owner and the application's
// shutdown: whichever comes first stops and joins it.
struct AppThreadSlot {
  std::mutex m;  // held while joining
  Thread thread;
  std::stop_source stop;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  Context context;
  std::unique_ptr<StateRegistry> states;
  std::unique_ptr<Runtime> runtime;
  std::vector<std::shared_ptr<Plugin>> plugins;
  InvokeHandler invoke;
  WindowEventHandler window_event;
  MenuEventHandler menu_event;
  SetupHook setup;

  // Main thread only.
  WebKitWebContext* web_context = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool setup_done = false;

  std::atomic<bool> closed{false};
  std::atomic<bool> exit_requested{false};
  std::atomic<int> requested_exit_code{0};
  std::atomic<bool> exit_cleaned_up{false};

  std::mutex threads_m;  // guards the three below
  std::vector<Thread> threads;
  std::vector<std::weak_ptr<AppThreadSlot>> app_threads;
  bool threads_stopped = false;
  // Asks every owned thread and every AppThread still kept to stop, all at
  // once, and joins those that end within `limit`; the others go to the
  // process's keeper of late threads. Threads handed over later are stopped
  // at once.
  void stop_threads(std::chrono::milliseconds limit);

  mutable std::mutex windows_m;
  std::map<std::string, std::shared_ptr<WebviewCore>> windows;

  std::mutex listeners_m;
  std::vector<NativeListener> native_listeners;
  uint64_t next_listener = 1;

  // Main thread only: the pages' messages WebKit has handed over and whose
  // texts are not read yet, oldest first, and the idle source that reads
  // them. WebKit hands over at once every message that came meanwhile, and
  // copying a text out of the script engine takes milliseconds per MiB: the
  // texts are read a turn's worth at a time, the other sources running
  // between the turns.
  std::deque<WaitingMessage> waiting_messages;
  guint waiting_messages_source = 0;

  // Main thread only: admitted page calls whose arguments the call reader
  // has not handed back yet. A call that comes later waits behind them, so
  // calls reach their handlers in the order they came.
  size_t calls_in_reading = 0;
  // The call reader's queue: it reads the arguments of large page calls off
  // the event loop. Its thread is started at the first such call and is one
  // of the owned threads above. Main thread only.
  std::optional<Sender<std::function<void()>>> call_reader;

  std::shared_ptr<WebviewCore> find(const std::string& label) const;

  // Main thread: WebKit handed over a page's message (a string); it waits
  // for its turn to be read.
  void take_script_message(const std::shared_ptr<WebviewCore>& webview, JSCValue* value);
  // Main thread: reads and handles waiting messages for one turn of the
  // loop; whether some still wait.
  bool read_waiting_messages();
  // Main thread: the page sent a script message from the document `origin`.
  void on_script_message(const std::shared_ptr<WebviewCore>& webview, const MessageOrigin& origin,
                         std::string text);
  // Main thread: a call whose arguments have been read goes to its handler;
  // nothing when its web view is gone. An emitting call may bring its
  // event's script, written where it was read.
  void handle_call(const std::shared_ptr<WebviewCore>& webview, PageCall& call,
                   std::string event_script = {});
  // Main thread: starts the call reader's thread unless it runs; false
  // when it cannot run (the thread did not start, or the application's
  // threads have stopped).
  bool start_call_reader();
  // Frees what a large call left behind (its arguments' value and text) on
  // a runtime worker: a value takes about as long to free as to build.
  void release_spent(PageCall call);
  // Main thread: delivers an event to the pages that listen to it (all
  // windows, or only `target`) and to the program's listeners. `script` is
  // the pages' script (event_script) when it was written off the loop; else
  // it is written here, and only when a page listens.
  void deliver_event(const std::optional<std::string>& target, const std::string& event,
                     const Json& payload, std::string script = {});
  // Main thread: window events to the plug-ins, then to the handler.
  void window_event_to_handlers(const std::string& label, const WindowEvent& event);
};

// Runs `f` on the main thread and answers its result; from another thread
// the call waits for the main thread.
template <class F>
auto run_on_main_sync(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (on_main_thread()) return f();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, f = std::forward<F>(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  return future.get();
}

// Marks the calling thread as the one that runs the windowing toolkit.
void set_toolkit_thread();

// Builds the web view and window (main thread).
Result<std::shared_ptr<WebviewCore>> create_webview(const std::shared_ptr<AppCore>& app,
                                                    WindowOptions options);

// The web context's download-started signal; `data` is a weak AppCore.
void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data);

// The output (connector) name of a monitor of an X11 display.
std::optional<std::string> x11_output_name(GdkDisplay* display, int monitor_index);

// Tells the window manager at once which point of a realised window its
// position requests name (the gravity in its size hints), leaving the other
// hints as they are. The toolkit would only send it with its next size
// hints, after a move already sent. Nothing on other displays.
void x11_send_gravity(GdkWindow* window, GdkGravity gravity);

// A fresh random key (hex text).
std::string random_key();

// The JSON text of `text` as a string literal.
std::string js_string(std::string_view text);

// The script that hands an event to a page's listeners; the payload is
// written as it is, not copied.
std::string event_script(const std::string& event, const Json& payload);

}  // namespace velmor::framework::detail
