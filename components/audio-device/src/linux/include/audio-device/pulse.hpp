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

#include "audio-device/capture_mark.hpp"
#include "util/result.hpp"

namespace velmor::audio::pulse {

using Properties = std::map<std::string, std::string, std::less<>>;

inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

struct ServerInfo {
  std::string default_sink;
  std::string default_source;
  std::string server_name;  // "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"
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

// One piece of a recording stream's data as the server delivered it, and
// what is known of its capture times.
struct RecordFragment {
  const void* data = nullptr;  // none: a hole of `bytes` bytes of silence
  size_t bytes = 0;
  // When this client heard of the data: a fragment can only have been
  // captured before it arrived. Present when a delivery came since the
  // last fragment.
  std::optional<CaptureMark> arrived;
  // The server's own word, when a new report came since the last fragment.
  // The server takes these reports on its own threads, so unlike the times
  // at which this client happens to hear of data, they do not depend on
  // how busy the machine keeps the client.
  std::optional<CaptureMark> reported;
};

// A failure to read a recording stream: at asking how much is readable, or
// at reading it.
struct RecordError {
  enum class Stage { QuerySize, Read } stage = Stage::Read;
  std::string text;
};

// One recording stream of a session, from a source, in the sample format it
// was opened with. Every call needs the session's lock (held by the caller,
// or by the session's thread in the callbacks); the callbacks run on the
// session's thread. Destroying it tears the stream down and takes the lock
// for that; an owner whose callbacks reach the stream through a pointer
// holds the lock while it lets go of it, so that no callback finds it half
// gone.
class RecordStream {
 public:
  // The server is asked for a timing report this often while the stream is
  // read, besides the automatic ones that libpulse asks for less and less
  // often after the start; more often during the stream's first
  // kYoungReports, while its first capture times are being settled.
  static constexpr std::chrono::milliseconds kReportInterval{250};
  static constexpr std::chrono::milliseconds kYoungReportInterval{50};
  static constexpr std::chrono::milliseconds kYoungReports{800};

  // Called when data has arrived.
  using OnReadable = std::function<void()>;
  // Called once when the server ends a stream that was running (its source
  // went away, or the connection broke), with the server's text.
  using OnEnded = std::function<void(const std::string& description)>;

  explicit RecordStream(Session& session) : session_(session) {}
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // With the lock held: makes the stream, named `name`, in `format`.
  Status create(const std::string& name, const pa_sample_spec& format);
  // With the lock held: connects it to `source`, paused, without following
  // the source elsewhere, asking the server to deliver in fragments of about
  // `fragment`; waits until the server has it ready.
  Status connect(const std::string& source, std::chrono::milliseconds fragment,
                 OnReadable on_readable, OnEnded on_ended);
  // With the lock held: starts delivering and waits for the server.
  Status start();
  // With the lock held: stops delivering, without waiting.
  void pause();

  // With the lock held: the next fragment, or none when nothing is readable
  // now. Give it back with drop() before asking for the next one.
  Result<std::optional<RecordFragment>, RecordError> peek();
  void drop();

 private:
  static void on_state(pa_stream* s, void* userdata);
  static void on_read(pa_stream* s, size_t readable, void* userdata);
  std::optional<CaptureMark> take_report();
  void close();

  Session& session_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec format_{};
  OnReadable on_readable_;
  OnEnded on_ended_;
  size_t frame_size_ = 1;
  bool ready_ = false;
  bool ended_ = false;
  // The data given back so far and the current fragment's length, in bytes.
  uint64_t consumed_ = 0;
  size_t peeked_ = 0;
  // The last delivery: by then the stream's first `arrived_end_` bytes had
  // arrived; `arrival_new_` until a fragment has carried it.
  std::chrono::steady_clock::time_point arrived_at_{};
  uint64_t arrived_end_ = 0;
  bool arrival_new_ = false;
  // The timing request in flight, when the first and the last were asked,
  // and the time of the last report taken.
  pa_operation* request_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> first_asked_;
  std::optional<std::chrono::steady_clock::time_point> asked_;
  timeval last_report_{};
};

// A text for a libpulse error code.
std::string error_text(int code);

}  // namespace velmor::audio::pulse
