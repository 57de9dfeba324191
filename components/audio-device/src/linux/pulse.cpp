/*
 * Turns libpulse's asynchronous calls into blocking ones, and reads recording streams with
 * estimates of when their data was captured. A query takes the main loop's lock, starts an
 * operation whose callback fills a struct on the caller's stack, and sleeps in wait_until until
 * the callback signals, the connection drops or the deadline passes. An operation still unanswered
 * is cancelled before that struct goes away. Recorded data comes the other way: on_read notes each
 * delivery on the session's thread, and peek and drop take the data out. Blocking calls must not
 * be made on that thread, which has to wake them.
 */
#include "audio-device/pulse.hpp"

#include <pulse/rtclock.h>

#include "audio-device/client.hpp"

namespace velmor::audio::pulse {

namespace {

// Copies the properties because the list belongs to libpulse and lasts only as long as the
// callback that passed it. pa_proplist_gets gives null for a value that is not text, and such keys
// are left out.
Properties read_properties(const pa_proplist* list) {
  Properties out;
  if (!list) return out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    if (const char* value = pa_proplist_gets(list, key)) out.emplace(key, value);
  }
  return out;
}

std::optional<std::string> optional_text(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

void on_context_state(pa_context*, void* userdata) {
  static_cast<Session*>(userdata)->signal();
}

// Collects the entries of one list query; `done` turns true at the end.
template <class Info>
struct ListQuery {
  Session* session = nullptr;
  std::vector<Info> items;
  bool done = false;
  bool failed = false;
};

// Called with eol 0 for an entry, then a last time without one: eol is above 0 at the normal end
// and below 0 on an error. Convert is a template argument because userdata, the callback's only
// free parameter, already carries the query.
template <class Info, class Raw, Info (*Convert)(const Raw&)>
void collect(pa_context*, const Raw* raw, int eol, void* userdata) {
  auto* q = static_cast<ListQuery<Info>*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol != 0) {
    q->done = true;
    q->session->signal();
    return;
  }
  if (raw) q->items.push_back(Convert(*raw));
}

// The strings and properties in `i` are valid only during the callback, so this and the other
// converters copy what they keep.
SourceInfo convert_source(const pa_source_info& i) {
  SourceInfo s;
  s.index = i.index;
  s.name = i.name ? i.name : "";
  s.description = optional_text(i.description);
  s.sample_spec = i.sample_spec;
  s.monitor_of_sink = i.monitor_of_sink;
  s.properties = read_properties(i.proplist);
  return s;
}

SinkInfo convert_sink(const pa_sink_info& i) {
  SinkInfo s;
  s.index = i.index;
  s.name = i.name ? i.name : "";
  s.description = optional_text(i.description);
  s.sample_spec = i.sample_spec;
  s.monitor_source = i.monitor_source_name ? i.monitor_source_name : "";
  // PA_VOLUME_NORM is 65536, so an average of 32768 gives 0.5 and an amplified 98304 gives 1.5;
  // nothing caps it at 1.
  s.volume = static_cast<float>(pa_cvolume_avg(&i.volume)) / static_cast<float>(PA_VOLUME_NORM);
  s.muted = i.mute != 0;
  if (i.active_port && i.active_port->name) s.active_port = std::string(i.active_port->name);
  s.properties = read_properties(i.proplist);
  return s;
}

SinkInputInfo convert_sink_input(const pa_sink_input_info& i) {
  SinkInputInfo s;
  s.index = i.index;
  s.sink = i.sink;
  s.corked = i.corked != 0;
  s.properties = read_properties(i.proplist);
  return s;
}

SourceOutputInfo convert_source_output(const pa_source_output_info& i) {
  SourceOutputInfo s;
  s.index = i.index;
  s.source = i.source;
  s.corked = i.corked != 0;
  s.properties = read_properties(i.proplist);
  return s;
}

template <class Raw>
using ListGetter = pa_operation* (*)(pa_context*, void (*)(pa_context*, const Raw*, int, void*),
                                     void*);

// Runs one list query to its end.
template <class Info, class Raw, Info (*Convert)(const Raw&)>
Result<std::vector<Info>> run_list(Session& session, ListGetter<Raw> getter,
                                   std::string_view what) {
  // Held from before the request to the end, except while wait_until sleeps, so the callback
  // cannot run before the wait begins or touch q while this thread reads it.
  auto lock = session.lock();
  ListQuery<Info> q;
  q.session = &session;
  pa_operation* op = getter(session.context(), collect<Info, Raw, Convert>, &q);
  if (!op) return fail(std::string(what) + ": " + session.last_error());
  // A dropped connection ends the wait too, since no answer would come any more. So `finished` is
  // false only on a timeout, and true without q.done means the connection was lost.
  bool finished =
      session.wait_until([&] { return q.done || !session.connected(); }, kDefaultTimeout);
  // The callback points to q in this stack frame, and a late answer would write into it after the
  // return. The unref alone would leave the operation running.
  if (!q.done) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!finished || !q.done) {
    return fail(std::string(what) + ": " +
                (session.connected() ? std::string("timed out") : session.last_error()));
  }
  // An empty list that ended normally is a success; an error end is reported only when no entry
  // came before it.
  if (q.failed && q.items.empty()) return fail(std::string(what) + ": " + session.last_error());
  return std::move(q.items);
}

// Searches the full list instead of asking the server for one name, so an unknown name is an empty
// result and only a failed query is an error. The first match wins.
template <class Info>
Result<std::optional<Info>> find_named(Result<std::vector<Info>> all, const std::string& name) {
  if (!all) return fail(all.error());
  for (auto& item : *all) {
    if (item.name == name) return std::optional<Info>(std::move(item));
  }
  return std::optional<Info>();
}

}  // namespace

std::optional<std::string> property(const Properties& props, std::string_view key) {
  auto it = props.find(key);
  if (it == props.end()) return std::nullopt;
  return it->second;
}

std::string error_text(int code) {
  return pa_strerror(code);
}

// The context is set up before the main loop's thread starts, so the calls up to there need no
// lock. A failed return destroys the half-built session, whose destructor copes with members that
// are still null.
Result<std::unique_ptr<Session>> Session::connect(std::string_view client_name,
                                                  std::chrono::milliseconds timeout) {
  std::unique_ptr<Session> s(new Session());
  s->mainloop_ = pa_threaded_mainloop_new();
  if (!s->mainloop_) return fail("cannot create the audio main loop");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, std::string(client_name).c_str());
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, std::string(kClientApplicationId).c_str());
  s->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s->mainloop_),
                                             std::string(client_name).c_str(), props);
  pa_proplist_free(props);
  if (!s->context_) return fail("cannot create the audio server context");
  pa_context_set_state_callback(s->context_, on_context_state, s.get());
  if (pa_context_connect(s->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail("cannot connect to the audio server: " + s->last_error());
  }
  if (pa_threaded_mainloop_start(s->mainloop_) < 0) return fail("cannot start the audio main loop");
  // Declared after s, so a failed return releases it before s is destroyed; the destructor joins
  // the loop's thread, which must not be done with the lock held.
  auto lock = s->lock();
  // A refused connection leaves the good states and ends the wait at once, so true can also mean
  // failure; the state check below tells them apart.
  bool ready = s->wait_until(
      [&] {
        auto st = pa_context_get_state(s->context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      },
      timeout);
  if (!ready) return fail("cannot connect to the audio server: timed out");
  if (pa_context_get_state(s->context_) != PA_CONTEXT_READY) {
    return fail("cannot connect to the audio server: " + s->last_error());
  }
  return s;
}

// The order matters. Stopping the loop joins its thread, so no callback runs after it and the rest
// needs no lock. The state callback is cleared because disconnecting changes the state, and the
// context goes before the main loop whose API it uses. A thread cannot join itself, so the last
// reference to a session must not be let go in one of its callbacks.
Session::~Session() {
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

// pa_threaded_mainloop_wait gives up the lock while it sleeps and has it again when it returns. A
// signal wakes every waiter of the session, also for another thread's query, so the condition is
// tested again after each wake.
bool Session::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  // The timer points to this local, so it is freed below, with the lock held, before the function
  // returns.
  struct Alarm {
    Session* session;
    bool rang = false;
  } alarm{this};
  pa_time_event* ev = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* a = static_cast<Alarm*>(userdata);
        a->rang = true;
        a->session->signal();
      },
      &alarm);
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(mainloop_);
  if (ev) pa_threaded_mainloop_get_api(mainloop_)->time_free(ev);
  // Asked once more, so an answer that came together with the alarm still counts.
  return done();
}

// The context keeps one error code for all its calls, so read it with the lock held, before
// another call replaces it.
std::string Session::last_error() const {
  return error_text(pa_context_errno(context_));
}

// The states on the way to ready count as good too, so this is not the same as being ready for
// queries.
bool Session::connected() const {
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

Result<ServerInfo> Session::server_info() {
  auto lock = this->lock();
  struct Query {
    Session* session;
    std::optional<ServerInfo> info;
    bool done = false;
  } q{this, std::nullopt, false};
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* i, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (i) {
          q->info = ServerInfo{i->default_sink_name ? i->default_sink_name : "",
                               i->default_source_name ? i->default_source_name : "",
                               i->server_name ? i->server_name : ""};
        }
        q->done = true;
        q->session->signal();
      },
      &q);
  if (!op) return fail("server information: " + last_error());
  wait_until([&] { return q.done || !connected(); }, kDefaultTimeout);
  if (!q.done) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!q.info) return fail("server information: " + (connected() ? "timed out" : last_error()));
  return *q.info;
}

Result<std::vector<SourceInfo>> Session::sources() {
  return run_list<SourceInfo, pa_source_info, convert_source>(
      *this, pa_context_get_source_info_list, "source list");
}

Result<std::optional<SourceInfo>> Session::source(const std::string& name) {
  return find_named(sources(), name);
}

Result<std::vector<SinkInfo>> Session::sinks() {
  return run_list<SinkInfo, pa_sink_info, convert_sink>(*this, pa_context_get_sink_info_list,
                                                        "sink list");
}

Result<std::optional<SinkInfo>> Session::sink(const std::string& name) {
  return find_named(sinks(), name);
}

Result<std::vector<SinkInputInfo>> Session::sink_inputs() {
  return run_list<SinkInputInfo, pa_sink_input_info, convert_sink_input>(
      *this, pa_context_get_sink_input_info_list, "sink input list");
}

Result<std::vector<SourceOutputInfo>> Session::source_outputs() {
  return run_list<SourceOutputInfo, pa_source_output_info, convert_source_output>(
      *this, pa_context_get_source_output_info_list, "source output list");
}

struct Session::Completion {
  Session* session;
  bool done = false;
  bool ok = false;

  // The success callback of both context and stream operations.
  template <class Object>
  static void on_done(Object*, int success, void* userdata) {
    auto* c = static_cast<Completion*>(userdata);
    c->ok = success != 0;
    c->done = true;
    c->session->signal();
  }
};

// Takes over the reference to `op` and gives it up once the wait ends. A null `op`, a request that
// could not be sent, fails at once. `done` must live on the caller's stack until this returns,
// with the lock held since the request was made.
Status Session::finish(pa_operation* op, Completion& done) {
  if (!op) return fail(last_error());
  wait_until([&] { return done.done || !connected(); }, kDefaultTimeout);
  if (!done.done) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!done.done) return fail(connected() ? "timed out" : last_error());
  if (!done.ok) return fail(last_error());
  return {};
}

Status Session::set_default_source(const std::string& name) {
  auto lock = this->lock();
  Completion done{this};
  return finish(
      pa_context_set_default_source(context_, name.c_str(), Completion::on_done<pa_context>, &done),
      done);
}

Status Session::set_corked(pa_stream* stream, bool corked) {
  Completion done{this};
  return finish(pa_stream_cork(stream, corked ? 1 : 0, Completion::on_done<pa_stream>, &done),
                done);
}

// m_ stays locked while connecting, so threads that ask meanwhile wait and then share the new
// session instead of making their own. A failed attempt leaves session_ empty, and the next call
// tries again.
Result<std::shared_ptr<Session>> Connection::session(std::chrono::milliseconds connect_timeout) {
  std::lock_guard lock(m_);
  if (session_) {
    // Confined to this block because reset() below may destroy the session, which must not happen
    // with its lock held.
    auto held = session_->lock();
    if (session_->connected()) return session_;
  }
  // A session another thread still uses stays with it until it lets go.
  session_.reset();
  auto connected = Session::connect(client_name_, connect_timeout);
  if (!connected) return fail(connected.error());
  session_ = std::move(*connected);
  return session_;
}

Connection& shared_connection() {
  // Closed, its main-loop thread joined, when the process ends.
  static Connection connection("Velmor");
  return connection;
}

// Must not run in a callback, as libpulse forbids taking the lock on the loop's own thread. The
// session has to outlive the stream, which holds only a reference to it.
RecordStream::~RecordStream() {
  auto lock = session_.lock();
  close();
}

// The callbacks are cleared first, because disconnecting changes the stream's state and on_state
// would report that to the owner as an end.
void RecordStream::close() {
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (request_) {
    pa_operation_cancel(request_);
    pa_operation_unref(request_);
    request_ = nullptr;
  }
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

Status RecordStream::create(const std::string& name, const pa_sample_spec& format) {
  format_ = format;
  // Later turns byte counts into frames: two channels of 16-bit samples make 4 bytes.
  frame_size_ = pa_frame_size(&format);
  stream_ = pa_stream_new(session_.context(), name.c_str(), &format, nullptr);
  if (!stream_) return fail(session_.last_error());
  pa_stream_set_state_callback(stream_, on_state, this);
  pa_stream_set_read_callback(stream_, on_read, this);
  return {};
}

Status RecordStream::connect(const std::string& source, std::chrono::milliseconds fragment,
                             OnReadable on_readable, OnEnded on_ended) {
  on_readable_ = std::move(on_readable);
  on_ended_ = std::move(on_ended);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // At 48000 Hz in 16-bit stereo, a fragment of 20 ms is 20,000 microseconds, or 960 frames, or
  // 3840 bytes.
  attr.fragsize = static_cast<uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(fragment.count()) * 1000, &format_));
  // Automatic timing updates come often while the stream is young, so that
  // the first server reports come soon after the start.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                     PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
    return fail(session_.last_error());
  }
  const bool settled = session_.wait_until(
      [&] {
        const auto st = pa_stream_get_state(stream_);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      kDefaultTimeout);
  if (!settled) return fail("timed out connecting the stream");
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(session_.last_error());
  // Set only now, so that a failure while connecting is returned from here and not also passed to
  // on_ended.
  ready_ = true;
  return {};
}

Status RecordStream::start() {
  return session_.set_corked(stream_, false);
}

void RecordStream::pause() {
  if (stream_) {
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
  }
}

// Runs with the lock held on the session's thread, so on_ended must neither wait for the server
// nor destroy the stream. The signal serves the wait in connect.
void RecordStream::on_state(pa_stream* s, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  self->session_.signal();
  const auto state = pa_stream_get_state(s);
  if (self->ready_ && !self->ended_ &&
      (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
    self->ended_ = true;
    if (self->on_ended_) {
      self->on_ended_(state == PA_STREAM_FAILED ? self->session_.last_error()
                                                : std::string("the stream was terminated"));
    }
  }
}

void RecordStream::on_read(pa_stream*, size_t readable, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  // Every byte up to the readable end (which includes a fragment peeked and
  // not yet given back) has arrived by now.
  self->arrived_at_ = std::chrono::steady_clock::now();
  // With 7680 bytes given back and 3840 readable, the stream's first 11520 bytes have arrived.
  self->arrived_end_ = self->consumed_ + readable;
  self->arrival_new_ = true;
  if (self->on_readable_) self->on_readable_();
}

Result<std::optional<RecordFragment>, RecordError> RecordStream::peek() {
  const size_t readable = pa_stream_readable_size(stream_);
  if (readable == static_cast<size_t>(-1)) {
    return fail(RecordError{RecordError::Stage::QuerySize, session_.last_error()});
  }
  if (readable == 0) return std::optional<RecordFragment>();
  RecordFragment fragment;
  fragment.reported = take_report();
  const void* data = nullptr;
  size_t bytes = 0;
  if (pa_stream_peek(stream_, &data, &bytes) < 0) {
    return fail(RecordError{RecordError::Stage::Read, session_.last_error()});
  }
  // No length means an empty queue. A hole has a length but no data; it goes on from here and must
  // be dropped like any fragment, or the next peek finds it again.
  if (bytes == 0) return std::optional<RecordFragment>();
  fragment.data = data;
  fragment.bytes = bytes;
  peeked_ = bytes;
  // An arrival whose bytes were all given back says nothing about this fragment, and the unsigned
  // subtraction could wrap. With 11520 bytes arrived, 7680 given back and 4-byte frames, the mark
  // counts 3840 / 4 = 960 frames from this fragment's start.
  if (arrival_new_ && arrived_end_ > consumed_) {
    fragment.arrived =
        CaptureMark{arrived_at_, static_cast<int64_t>((arrived_end_ - consumed_) / frame_size_)};
    arrival_new_ = false;
  }
  return std::optional<RecordFragment>(fragment);
}

// Without a peeked fragment this does nothing, so a second call neither reaches libpulse nor
// counts the bytes twice.
void RecordStream::drop() {
  if (peeked_ == 0) return;
  pa_stream_drop(stream_);
  consumed_ += peeked_;
  peeked_ = 0;
}

// Does not wait: it sends a request when one is due and reads the report libpulse has by now, so
// the answer shows up in a later call. Only peek calls it, so no requests go out while nothing is
// readable.
std::optional<CaptureMark> RecordStream::take_report() {
  if (request_ && pa_operation_get_state(request_) != PA_OPERATION_RUNNING) {
    pa_operation_unref(request_);
    request_ = nullptr;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!first_asked_) first_asked_ = now;
  // A call 790 ms after the first request uses 50 ms; from 800 ms on it is 250 ms.
  const auto interval =
      now - *first_asked_ < kYoungReports ? kYoungReportInterval : kReportInterval;
  // One request at a time. asked_ is set even if sending fails, so the next try waits for the
  // interval too.
  if (!request_ && (!asked_ || now - *asked_ >= interval)) {
    asked_ = now;
    request_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
  }

  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  // Only a report whose time the server took on this machine's clock says
  // when something happened; the client's guess at the transport does not.
  if (!timing || !timing->synchronized_clocks || timing->read_index_corrupt ||
      timing->write_index_corrupt) {
    return std::nullopt;
  }
  if (timing->timestamp.tv_sec == last_report_.tv_sec &&
      timing->timestamp.tv_usec == last_report_.tv_usec) {
    return std::nullopt;
  }
  last_report_ = timing->timestamp;

  // The server's time is wall-clock time; its age now carries it over to
  // the steady clock.
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const auto steady_now = std::chrono::steady_clock::now();
  // The differences may be negative in part: 100 s and 200,000,000 ns now, against a report at 99
  // s and 900,000 microseconds, give 1 + 0.2 - 0.9 = 0.3 s.
  const auto age = std::chrono::seconds(wall.tv_sec - timing->timestamp.tv_sec) +
                   std::chrono::nanoseconds(wall.tv_nsec) -
                   std::chrono::microseconds(timing->timestamp.tv_usec);
  // The last frame in the stream's queue then had been captured at least the
  // source's latency (what its device still held) earlier. The read index
  // is the first frame not yet given back, the current fragment's first.
  return CaptureMark{
      steady_now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age) -
          std::chrono::microseconds(static_cast<int64_t>(timing->source_usec)),
      (timing->write_index - timing->read_index) / static_cast<int64_t>(frame_size_)};
}

}  // namespace velmor::audio::pulse
