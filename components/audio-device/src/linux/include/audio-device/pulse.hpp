// A short blocking client of the PulseAudio server (also served by PipeWire):
// one connection with its own threaded main loop, and the few queries and
// commands the audio components need. Every wait has a deadline, so a server
// that stops answering fails a call instead of hanging its thread.
//
// The audio components' Linux backends share this; nothing else should use
// libpulse directly.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmor::audio::pulse {

using Properties = std::map<std::string, std::string, std::less<>>;

inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

struct ServerInfo {
  std::string default_sink;
  std::string default_source;
};

struct SourceInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec sample_spec{};
  uint32_t monitor_of_sink = PA_INVALID_INDEX;  // PA_INVALID_INDEX: not a monitor
  Properties properties;
};

struct SinkInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec sample_spec{};
  std::string monitor_source;
  float volume = 0.0f;  // average of the channels, 1.0 = 100 %
  bool muted = false;
  std::optional<std::string> active_port;
  Properties properties;
};

struct SinkInputInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  bool corked = false;
  Properties properties;
};

// A recording stream of a client.
struct SourceOutputInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t source = PA_INVALID_INDEX;
  bool corked = false;
  Properties properties;
};

// The value of a property, when present.
std::optional<std::string> property(const Properties& props, std::string_view key);

class Session {
 public:
  // Connects, without starting a server, as the client `client_name`.
  static Result<std::unique_ptr<Session>> connect(
      std::string_view client_name, std::chrono::milliseconds timeout = kDefaultTimeout);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }

  // Holds the main loop's lock; every libpulse call outside its callbacks
  // needs it.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
    ~Lock() { pa_threaded_mainloop_unlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* m_;
  };
  Lock lock() const { return Lock(mainloop_); }

  // With the lock held: waits until `done()` holds or the deadline passes.
  // Callbacks that change what done() reads must call signal(). Answers done().
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Wakes wait_until (from a callback, which holds the lock).
  void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }

  // The server's text for the last failure of this connection.
  std::string last_error() const;
  // Whether the connection is still up.
  bool connected() const;

  Result<ServerInfo> server_info();
  Result<std::vector<SourceInfo>> sources();
  Result<std::optional<SourceInfo>> source(const std::string& name);
  Result<std::vector<SinkInfo>> sinks();
  Result<std::optional<SinkInfo>> sink(const std::string& name);
  Result<std::vector<SinkInputInfo>> sink_inputs();
  Result<std::vector<SourceOutputInfo>> source_outputs();
  Status set_default_source(const std::string& name);

  // With the lock held: connects `stream` (whose state callback calls
  // signal()) to record from `source`, paused, in fragments of about
  // `fragment`, without following the source elsewhere, with the server
  // reporting its timing (CaptureReports); waits until ready.
  Status connect_record(pa_stream* stream, const std::string& source, pa_usec_t fragment);
  // With the lock held: pauses or resumes a stream and waits for the server.
  Status set_corked(pa_stream* stream, bool corked);

 private:
  struct Completion;
  // Waits for an operation whose callback reports success to `done`.
  Status finish(pa_operation* op, Completion& done);

  Session() = default;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The program's one connection for queries and commands (device lists, the
// defaults, recording streams of other programs): connected at its first
// use and again after the server went away, shared by every thread that
// asks. Each query waits for its own answer, so queries from several
// threads at once only take turns at the connection's lock.
class Connection {
 public:
  explicit Connection(std::string client_name) : client_name_(std::move(client_name)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connected session, connecting first when there is none or it has
  // dropped; the caller keeps it alive while it uses it.
  Result<std::shared_ptr<Session>> session(
      std::chrono::milliseconds connect_timeout = kDefaultTimeout);

 private:
  std::mutex m_;
  std::string client_name_;
  std::shared_ptr<Session> session_;
};

// The connection the audio components' system layers and meeting detection
// share, named "Velmor".
Connection& shared_connection();

// What the server reported of a recording stream's timing: by `captured_by`
// (this machine's steady clock) its source had captured every frame before
// the stream's read index (the first frame pa_stream_peek answers next) and
// `frames_ahead` more. The server takes these reports on its own threads, so
// unlike the times at which this client happens to read, they do not depend
// on how busy the machine keeps the client.
struct CaptureReport {
  std::chrono::steady_clock::time_point captured_by;
  int64_t frames_ahead = 0;
};

// One recording stream's timing reports, for the stream's read path (its
// callbacks, or with the session's lock held). The stream must be connected
// with automatic timing updates (Session::connect_record); besides those it
// asks for a report every kReportInterval while it is being read.
class CaptureReports {
 public:
  static constexpr std::chrono::milliseconds kReportInterval{50};

  CaptureReports() = default;
  CaptureReports(const CaptureReports&) = delete;
  CaptureReports& operator=(const CaptureReports&) = delete;
  ~CaptureReports();

  // A report that arrived since the last call, if any.
  std::optional<CaptureReport> take(pa_stream* stream);
  // Drops a request in flight; call before the stream goes.
  void cancel();

 private:
  void ask(pa_stream* stream);

  pa_operation* request_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> asked_;
  timeval last_{};
};

// A text for a libpulse error code.
std::string error_text(int code);

}  // namespace velmor::audio::pulse
