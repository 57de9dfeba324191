// The invoke bridge: page calls in, answers, channel messages and events out.
#include <glib.h>

#include "core.hpp"
#include "framework/log_targets.hpp"
#include "framework/page_api.hpp"
#include "framework/page_message.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::framework {

using detail::AppCore;
using detail::WebviewCore;

namespace {

// Channel messages above this size are fetched by the page instead of being
// written into the delivering script.
constexpr size_t kInlineChannelLimit = 64 * 1024;

// How long one turn of the loop reads the pages' waiting messages before it
// lets the other sources run.
constexpr auto kMessageReadingTurn = std::chrono::milliseconds(10);

std::string not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string base64(const uint8_t* data, size_t size) {
  gchar* text = g_base64_encode(data, size);
  std::string out(text);
  g_free(text);
  return out;
}

// Runs a function of the page API with JSON arguments; the arguments travel
// as a string the page parses, so no member name is read as script.
std::string page_call(std::string_view function, const std::string& json_arguments) {
  return "window.__VELMOR__&&window.__VELMOR__." + std::string(function) +
         ".apply(null,JSON.parse(" + detail::js_string(json_arguments) + "))";
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

std::optional<std::string> string_arg(const PageCall& call, const char* key) {
  const Json* args = std::get_if<Json>(&call.payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<uint64_t> number_arg(const PageCall& call, const char* key) {
  const Json* args = std::get_if<Json>(&call.payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// The event's payload, left in the call: a large one is neither copied nor
// freed on the loop.
const Json& payload_arg(const PageCall& call) {
  static const Json none;
  const Json* args = std::get_if<Json>(&call.payload);
  if (!args || !args->is_object()) return none;
  auto it = args->find("payload");
  return it == args->end() ? none : *it;
}

}  // namespace

namespace detail {

std::string event_script(const std::string& event, const Json& payload) {
  return page_call("__event", "[" + to_json_text(Json(event)) + "," + to_json_text(payload) + "]");
}

struct Answerer {
  std::weak_ptr<WebviewCore> webview;
  uint64_t generation = 0;
  uint64_t callback = 0;
  Resolver::Sink sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, const Json& value) {
    if (answered.exchange(true)) return;
    if (sink) {
      sink(ok, value);
      return;
    }
    auto w = webview.lock();
    if (!w) return;
    // The answer joins the channel messages in the page's queue: those
    // queued before it reach the page first, so a page that closes its
    // channel at the answer has had every message.
    if (!w->enqueue_answer(generation, to_json_text(Json::array({callback, ok, value})))) return;
    if (on_main_thread()) w->flush();
  }
};

bool WebviewCore::enqueue(uint64_t gen, uint32_t channel, char kind, std::string data) {
  return queue_out(gen, [&] {
    return OutMessage{gen, channel, next_index[channel]++, kind, std::move(data)};
  });
}

bool WebviewCore::enqueue_answer(uint64_t gen, std::string arguments) {
  return queue_out(gen, [&] { return OutMessage{gen, 0, 0, 'a', std::move(arguments)}; });
}

bool WebviewCore::queue_out(uint64_t gen, const std::function<OutMessage()>& message) {
  bool schedule = false;
  {
    std::lock_guard g(out_m);
    if (!alive || gen != generation) return false;
    outbox.push_back(message());
    schedule = !flush_scheduled;
    flush_scheduled = true;
  }
  if (schedule) {
    post_to_main([weak = weak_from_this()] {
      if (auto wv = weak.lock()) wv->flush();
    });
  }
  return true;
}

void WebviewCore::flush() {
  std::vector<OutMessage> batch;
  {
    std::lock_guard g(out_m);
    batch.swap(outbox);
    flush_scheduled = false;
  }
  if (!view || !alive) return;
  // One script for the whole batch, in its order: each run of channel
  // messages is one call of the page's channel function, each answer one
  // call of its answer function. However many answers come back at once,
  // the web view runs one script for them. A call that throws (a channel
  // callback of the page) does not keep the next ones from running; its
  // error is thrown again on its own.
  std::string script;
  const auto add = [&](std::string_view function, const std::string& arguments) {
    script +=
        "try{" + page_call(function, arguments) + "}catch(e){setTimeout(function(){throw e;})}";
  };
  std::string channels;  // the run of channel messages not yet written
  const auto end_channel_run = [&] {
    if (channels.empty()) return;
    add("__channel", "[[" + channels + "]]");
    channels.clear();
  };
  for (auto& m : batch) {
    if (m.generation != generation) continue;
    if (m.kind == 'a') {
      end_channel_run();
      add("__answer", m.data);
      continue;
    }
    if (!channels.empty()) channels += ',';
    channels += '[' + std::to_string(m.channel) + ',' + std::to_string(m.index) + ',';
    if (m.data.size() > kInlineChannelLimit) {
      channels += "\"f\",null]";
      const auto key = std::make_pair(m.channel, m.index);
      fetchable[key] = std::move(m);
      continue;
    }
    channels += m.kind == 'b' ? "\"b\"," + detail::js_string(m.data) : "\"j\"," + m.data;
    channels += ']';
  }
  end_channel_run();
  if (!script.empty()) run_script(script);
}

}  // namespace detail

// --- WebviewRef, PageChannel, Resolver ---

WebviewRef::WebviewRef(std::weak_ptr<WebviewCore> core, std::string label, uint64_t generation)
    : core_(std::move(core)), label_(std::move(label)), generation_(generation) {}

bool WebviewRef::alive() const {
  auto wv = core_.lock();
  return wv && wv->alive && wv->generation == generation_;
}

PageChannel::PageChannel(WebviewRef webview, uint32_t id) : webview_(std::move(webview)), id_(id) {}

Status PageChannel::send(const Json& message) const {
  auto wv = webview_.core().lock();
  if (!wv || !wv->enqueue(webview_.generation(), id_, 'j', to_json_text(message))) {
    return fail("the page of this channel is gone");
  }
  return {};
}

Status PageChannel::send_bytes(const std::vector<uint8_t>& bytes) const {
  auto wv = webview_.core().lock();
  if (!wv || !wv->enqueue(webview_.generation(), id_, 'b', base64(bytes.data(), bytes.size()))) {
    return fail("the page of this channel is gone");
  }
  return {};
}

Resolver::Resolver(std::shared_ptr<detail::Answerer> answerer) : answerer_(std::move(answerer)) {}

void Resolver::resolve(Json value) {
  if (answerer_) answerer_->answer(true, value);
}
void Resolver::reject(std::string text) {
  if (answerer_) answerer_->answer(false, Json(std::move(text)));
}
Resolver Resolver::to(Sink sink) {
  auto answerer = std::make_shared<detail::Answerer>();
  answerer->sink = std::move(sink);
  return Resolver(std::move(answerer));
}

bool Resolver::answered() const {
  return answerer_ && answerer_->answered;
}

// --- the bridge (main thread) ---

namespace {

// Whether the document that made the call has been replaced since: what a
// document keeps on the loop (its listeners, the messages it may fetch)
// is then the new one's.
bool document_replaced(const WebviewCore& wv, const PageCall& call) {
  return call.webview.generation() != wv.generation;
}

void fetch_channel_message(WebviewCore& wv, PageCall& call) {
  if (document_replaced(wv, call)) {
    call.resolver.reject("no such channel message");
    return;
  }
  auto channel = number_arg(call, "channel");
  auto index = number_arg(call, "index");
  if (!channel || !index || *channel > UINT32_MAX) {
    call.resolver.reject("invalid channel fetch");
    return;
  }
  auto it = wv.fetchable.find({static_cast<uint32_t>(*channel), *index});
  if (it == wv.fetchable.end()) {
    call.resolver.reject("no such channel message");
    return;
  }
  detail::OutMessage m = std::move(it->second);
  wv.fetchable.erase(it);
  Json answer = Json::object();
  answer["kind"] = std::string(1, m.kind);
  answer["data"] = m.kind == 'b' ? Json(std::move(m.data)) : Json::parse(m.data, nullptr, false);
  call.resolver.resolve(std::move(answer));
}

void event_command(AppCore& app, WebviewCore& wv, std::string_view command, PageCall& call,
                   std::string script) {
  auto event = string_arg(call, "event");
  if (!event || !valid_event_name(*event)) {
    call.resolver.reject("invalid event name");
    return;
  }
  if ((command == "listen" || command == "unlisten") && document_replaced(wv, call)) {
    call.resolver.reject("the page is gone");
    return;
  }
  if (command == "listen") {
    auto handler = number_arg(call, "handler");
    if (!handler || *handler > UINT32_MAX) {
      call.resolver.reject("invalid event handler");
      return;
    }
    wv.listeners[*event].insert(static_cast<uint32_t>(*handler));
    call.resolver.resolve(*handler);
  } else if (command == "unlisten") {
    auto id = number_arg(call, "eventId");
    if (auto it = wv.listeners.find(*event); it != wv.listeners.end() && id) {
      it->second.erase(static_cast<uint32_t>(*id));
      if (it->second.empty()) wv.listeners.erase(it);
    }
    call.resolver.resolve(nullptr);
  } else if (command == "emit") {
    app.deliver_event(std::nullopt, *event, payload_arg(call), std::move(script));
    call.resolver.resolve(nullptr);
  } else if (command == "emit_to") {
    const Json* args = std::get_if<Json>(&call.payload);
    std::optional<std::string> target;
    if (auto it = args->find("target"); it != args->end()) {
      if (it->is_string()) {
        target = it->get<std::string>();
      } else if (it->is_object() && it->contains("label") && (*it)["label"].is_string()) {
        target = (*it)["label"].get<std::string>();
      }
    }
    if (!target) {
      call.resolver.reject("invalid event target");
      return;
    }
    app.deliver_event(*target, *event, payload_arg(call), std::move(script));
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(not_found(call.command));
  }
}

void window_command(WebviewCore& wv, std::string_view command, PageCall& call) {
  GtkWindow* window = GTK_WINDOW(wv.window);
  if (command == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(wv.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    call.resolver.resolve(nullptr);
  } else if (command == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(window)) {
      if (wv.maximized) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(not_found(call.command));
  }
}

// Reads the call's arguments into it; false, with the call rejected, when
// they cannot be read.
bool take_arguments(PageCall& call, std::string_view arguments) {
  auto read = read_call_arguments(arguments);
  if (!read) {
    call.resolver.reject("the arguments of command " + call.command +
                         " could not be read: " + read.error().text);
    return false;
  }
  call.payload = std::move(read->payload);
  call.repeated_keys = std::move(read->repeated_keys);
  call.arguments_bytes = arguments.size();
  return true;
}

// The script that hands the event of an emitting call to the pages, written
// where the call was read: an event of a large payload is written off the
// loop. Empty for any other call.
std::string event_script_of(const PageCall& call) {
  if (call.command != "plugin:event|emit" && call.command != "plugin:event|emit_to") return {};
  auto event = string_arg(call, "event");
  if (!event || !valid_event_name(*event)) return {};
  return detail::event_script(*event, payload_arg(call));
}

}  // namespace

void AppCore::take_script_message(const std::shared_ptr<WebviewCore>& wv, JSCValue* value) {
  waiting_messages.push_back(WaitingMessage{
      wv, {wv->generation, wv->committed_url}, {JSC_VALUE(g_object_ref(value)), g_object_unref}});
  if (waiting_messages_source) return;
  waiting_messages_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
        if (!self) return G_SOURCE_REMOVE;
        bool more = false;
        run_guarded_or_exit([&] { more = self->read_waiting_messages(); });
        if (!more) self->waiting_messages_source = 0;
        return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::weak_ptr<AppCore>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
}

bool AppCore::read_waiting_messages() {
  const auto turn_ends = std::chrono::steady_clock::now() + kMessageReadingTurn;
  while (!waiting_messages.empty()) {
    WaitingMessage message = std::move(waiting_messages.front());
    waiting_messages.pop_front();
    if (auto wv = message.webview.lock()) {
      char* text = jsc_value_to_string(message.value.get());
      message.value.reset();
      std::string copied(text ? text : "");
      g_free(text);
      on_script_message(wv, message.origin, std::move(copied));
    }
    if (std::chrono::steady_clock::now() >= turn_ends) break;
  }
  return !waiting_messages.empty();
}

void AppCore::on_script_message(const std::shared_ptr<WebviewCore>& wv, const MessageOrigin& origin,
                                std::string text) {
  // The key and the call's id are read before anything else: a message
  // without them is dropped unread, whatever its size.
  auto envelope = open_call_envelope(text, wv->invoke_key);
  if (!envelope) {
    log::debug(kLogWebview, "page call without its key dropped", {log::f("label", wv->label)});
    return;
  }

  auto answerer = std::make_shared<detail::Answerer>();
  answerer->webview = wv;
  answerer->generation = origin.generation;
  answerer->callback = envelope->id;

  PageCall call;
  call.webview = WebviewRef(wv, wv->label, origin.generation);
  call.resolver = Resolver(answerer);
  if (!envelope->command) {
    call.resolver.reject(envelope->command.error().text);
    return;
  }
  call.command = std::move(*envelope->command);

  // The authority judges the call before its arguments are read.
  if (call.command != kChannelFetchCommand) {
    const CallSite site{wv->label, wv->label, is_local_url(origin.committed_url),
                        origin.committed_url};
    Status admitted = context.authority
                          ? context.authority(call.command, site)
                          : Status(fail("Command " + call.command + " not allowed by ACL"));
    if (!admitted) {
      call.resolver.reject(admitted.error().text);
      return;
    }
  }

  const std::string_view arguments = envelope->arguments;
  if (calls_in_reading == 0 && arguments.size() <= kArgumentBytesReadOnLoop) {
    if (take_arguments(call, arguments)) handle_call(wv, call);
    return;
  }

  // Large arguments are read on the call reader's thread (the message's
  // text is freed there too), and the call comes back to the loop in its
  // turn.
  const size_t arguments_at = static_cast<size_t>(arguments.data() - text.data());
  auto read = [core = weak_from_this(), webview = std::weak_ptr<WebviewCore>(wv),
               call = std::move(call), text = std::move(text), arguments_at]() mutable {
    const bool read = take_arguments(call, std::string_view(text).substr(arguments_at));
    std::string().swap(text);
    std::string script = read ? event_script_of(call) : std::string();
    post_to_main(
        [core, webview, read, call = std::move(call), script = std::move(script)]() mutable {
          auto self = core.lock();
          if (!self) return;
          --self->calls_in_reading;
          if (read) self->handle_call(webview.lock(), call, std::move(script));
          self->release_spent(std::move(call));
        });
  };
  ++calls_in_reading;
  if (!start_call_reader()) {
    read();
    return;
  }
  // Refused only once the application has stopped its threads: the pages
  // hear nothing more then.
  if (call_reader->send(std::move(read)) != SendStatus::Ok) --calls_in_reading;
}

void AppCore::handle_call(const std::shared_ptr<WebviewCore>& wv, PageCall& call,
                          std::string event_script) {
  if (!wv || !wv->alive) {
    log::debug(kLogWebview, "page call of a web view that is gone dropped",
               {log::f("command", call.command)});
    return;
  }
  if (call.command == kChannelFetchCommand) {
    fetch_channel_message(*wv, call);
    return;
  }

  AppHandle app(shared_from_this());
  constexpr std::string_view kPluginPrefix = "plugin:";
  if (call.command.starts_with(kPluginPrefix)) {
    const std::string_view rest = std::string_view(call.command).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      call.resolver.reject(not_found(call.command));
      return;
    }
    const std::string_view plugin = rest.substr(0, bar);
    const std::string_view command = rest.substr(bar + 1);
    if (plugin == "event") {
      event_command(*this, *wv, command, call, std::move(event_script));
      return;
    }
    if (plugin == "window") {
      window_command(*wv, command, call);
      return;
    }
    for (auto& p : plugins) {
      if (p->name() == plugin) {
        if (!p->invoke(app, command, call)) call.resolver.reject(not_found(call.command));
        return;
      }
    }
    call.resolver.reject(not_found(call.command));
    return;
  }

  if (!invoke || !invoke(app, call)) call.resolver.reject(not_found(call.command));
}

bool AppCore::start_call_reader() {
  if (call_reader) return true;
  auto [sender, receiver] = make_channel<std::function<void()>>();
  auto queue = std::make_shared<Receiver<std::function<void()>>>(std::move(receiver));
  auto thread =
      Thread::spawn({std::string("velmor-call-reader"), 0}, [queue](std::stop_token stop) {
        while (auto next = queue->recv(stop)) (*next)();
      });
  if (!thread) {
    log::warn(kLogFramework, "call reader not started, large page calls are read on the event loop",
              {log::f("error", thread.error().text)});
    return false;
  }
  std::lock_guard g(threads_m);
  // Once the application has stopped its threads, the loop reads alone.
  if (threads_stopped) return false;
  threads.push_back(std::move(*thread));
  call_reader = std::move(sender);
  return true;
}

void AppCore::release_spent(PageCall call) {
  if (call.arguments_bytes <= kArgumentBytesReadOnLoop) return;
  runtime->spawn([spent = std::move(call)] {});
}

void AppCore::deliver_event(const std::optional<std::string>& target, const std::string& event,
                            const Json& payload, std::string script) {
  std::vector<std::shared_ptr<WebviewCore>> webviews;
  {
    std::lock_guard g(windows_m);
    for (auto& [label, wv] : windows) {
      if (!target || *target == label) webviews.push_back(wv);
    }
  }
  for (auto& wv : webviews) {
    auto it = wv->listeners.find(event);
    if (it == wv->listeners.end() || it->second.empty()) continue;
    if (script.empty()) script = detail::event_script(event, payload);
    wv->run_script(script);
  }
  std::vector<EventListener> native;
  {
    std::lock_guard g(listeners_m);
    for (auto& l : native_listeners) {
      if (l.event == event) native.push_back(l.fn);
    }
  }
  for (auto& fn : native) fn(payload);
}

}  // namespace velmor::framework
