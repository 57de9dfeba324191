// The microphone-in-use detector: once a second it lists the applications
// that capture from a microphone and reports the differences between two
// successful lists as MicStarted and MicStopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detect/installed_app.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::detect {

inline constexpr std::string_view kMicLogTarget = "detect::mic::windows";
inline constexpr std::string_view kMicDetectorThreadName = "windows-mic-detector";
inline constexpr Duration MIC_POLL_PERIOD = std::chrono::seconds(1);

struct MicEvent {
  enum class Kind { MicStarted, MicStopped };
  Kind kind = Kind::MicStarted;
  std::vector<InstalledApp> apps;

  static MicEvent started(std::vector<InstalledApp> apps) {
    return {Kind::MicStarted, std::move(apps)};
  }
  static MicEvent stopped(std::vector<InstalledApp> apps) {
    return {Kind::MicStopped, std::move(apps)};
  }
  bool operator==(const MicEvent&) const = default;
};

// MicStarted([InstalledApp { id: "zoom", name: "Zoom" }])
std::string debug_text(const MicEvent& event);

// Why a scan failed (its only kind is AudioProcessQuery).
struct MicScanError {
  std::string text;
  bool operator==(const MicScanError&) const = default;
};
// AudioProcessQuery("cannot connect to the audio server: ...")
std::string debug_text(const MicScanError& error);

// One active capture stream of an application on a microphone.
struct CaptureSession {
  // The process id the application told the audio server: its id in its own
  // pid namespace, which for a sandboxed program (Flatpak) is not ours.
  uint32_t pid = 0;
  // The executable's file name as the application told the audio server.
  std::optional<std::string> binary = std::nullopt;
  // The application id the stream carries, when it carries one.
  std::optional<std::string> application_id = std::nullopt;
  // The process id of the server's peer on the connection
  // (pipewire.sec.pid), when the stream carries one.
  std::optional<uint32_t> peer_pid = std::nullopt;
  // Whether the server set peer_pid itself: PipeWire's service takes it from
  // the connection's socket. Any other server passes on what the client
  // wrote there, which counts only as the stream's own number does.
  bool peer_pid_vouched = false;
};

// Whether an audio server of this name sets the peer process of a stream
// itself: PipeWire's PulseAudio service, whose name says so ("PulseAudio
// (on PipeWire 0.3.65)").
bool server_vouches_for_peer_pid(std::string_view server_name);

// The audio server's view: the streams that capture now (not paused) from a
// source that is not the monitor of an output.
class CaptureSessionSource {
 public:
  virtual ~CaptureSessionSource() = default;
  virtual Result<std::vector<CaptureSession>, MicScanError> active_capture_sessions() = 0;
};

// The machine's processes.
class ProcessTable {
 public:
  struct Process {
    // The executable's file name, when it can be read.
    std::optional<std::string> executable = std::nullopt;
    // The Flatpak application id of a process in a Flatpak sandbox.
    std::optional<std::string> flatpak_id = std::nullopt;
    // The snap's name of a process of a snap.
    std::optional<std::string> snap_name = std::nullopt;
    // Its command line, when it can be read.
    std::vector<std::string> arguments = {};
    // Its id in its own pid namespace when that is another namespace than
    // the table's (a sandbox's); nothing for a process of the table's own.
    std::optional<uint32_t> sandbox_pid = std::nullopt;
  };
  virtual ~ProcessTable() = default;
  // The live process with this id; nothing when there is none.
  virtual std::optional<Process> process(uint32_t pid) = 0;
  // The ids of the live processes of other pid namespaces whose id in their
  // own namespace is `sandbox_pid`, ascending.
  virtual std::vector<uint32_t> sandboxed_as(uint32_t sandbox_pid) = 0;
};

// A number a program gives as its own process id: its id in its own pid
// namespace, which for a sandboxed program (Flatpak, bwrap, unshare) is not
// ours, and what tells its process from others.
struct ProcessClaim {
  uint32_t pid = 0;
  // Whether a process is the program. Empty when the program tells nothing
  // of itself: then only a process of ours with that number can be it.
  std::function<bool(const ProcessTable::Process&)> agrees;
  // The application a process belongs to.
  std::function<std::optional<std::string>(const ProcessTable::Process&)> application;
};

// The process a claim names, by its id here; nothing for the id when no
// process can be told to be it.
struct ClaimedProcess {
  std::optional<uint32_t> pid;
  ProcessTable::Process process;
};

// The process of ours with the claimed number when it agrees; else the
// processes of other pid namespaces whose innermost id is that number and
// that agree, the lowest of them, when all belong to one application (a
// sandbox's number may be another sandbox's too). Nothing at all when no
// process has the number (the program has ended).
std::optional<ClaimedProcess> claimed_process(const ProcessClaim& claim, ProcessTable& processes);

// The name an application runs under, from the first of: its Flatpak id, its
// snap's name, the stream's application id, the executable name the stream
// gives, the executable's file name, and the program its command line runs.
// A launcher or interpreter (launched_program) names the application only
// when nothing else does. Nothing when none of them is known.
std::optional<std::string> application_name(const CaptureSession& session,
                                            const ProcessTable::Process& process);

// The program itself: its process, and the application id its own audio
// streams carry. A scan leaves out what is the program's own.
struct OwnProcess {
  std::optional<uint32_t> pid;
  std::string application_id;
};
// This process, with the application id that every audio client of the
// program gives its streams.
OwnProcess this_process();

// Applications whose id or name marks them as one of the maker's own
// products; a scan never reports them.
bool is_own_app(const InstalledApp& app);

// One scan: the applications capturing from a microphone now, one per id
// (named after its lowest process id), ordered by name byte by byte, the
// maker's own products and the program's own streams left out.
//
// A stream's process is the server's peer when the server vouches for it;
// else the process a number the stream gives claims (the peer a client
// wrote itself, then application.process.id), and a process names the
// stream only when its executable is the one the stream gives (when it
// gives one): a sandboxed program's number may belong to an unrelated
// process of ours. Where no process agrees, the stream's own properties
// name it; where no process has that number at all, the program has ended.
class MicAppScanner {
 public:
  MicAppScanner(std::unique_ptr<CaptureSessionSource> sessions,
                std::unique_ptr<ProcessTable> processes, OwnProcess own);
  Result<std::vector<InstalledApp>, MicScanError> scan_mic_apps();

 private:
  std::mutex m_;  // one scan at a time
  std::unique_ptr<CaptureSessionSource> sessions_;
  std::unique_ptr<ProcessTable> processes_;
  OwnProcess own_;
};

// The real backends: capture streams of the PulseAudio server (one connection
// for the scanner's life, made again after the server went away) and the
// processes of /proc (or of a folder laid out like it).
std::unique_ptr<CaptureSessionSource> system_capture_sessions();
std::unique_ptr<ProcessTable> proc_process_table(std::string proc_root = "/proc");
std::shared_ptr<MicAppScanner> system_mic_scanner();

using MicCallback = std::shared_ptr<const std::function<void(MicEvent)>>;

// The detector handle: empty, or running the thread "windows-mic-detector".
// Destroying a running handle stops it. The handle may be stopped from the
// detector's own callback while its owner looks at it, so its state is
// behind a lock.
class MicDetector {
 public:
  explicit MicDetector(std::shared_ptr<MicAppScanner> scanner, Clock& clock = system_clock());
  ~MicDetector();
  MicDetector(const MicDetector&) = delete;
  MicDetector& operator=(const MicDetector&) = delete;

  bool running() const;

  // The detector thread's side: a wake-up on the control channel, and what
  // it shares with the handle.
  struct Wake {};
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<bool> panicked{false};
    std::atomic<std::thread::id> thread_id{};
  };

 private:
  friend void start_mic_detector(MicDetector& detector, MicCallback callback);
  friend void stop_mic_detector(MicDetector& detector);

  struct Running {
    Sender<Wake> control;
    std::shared_ptr<Shared> shared;
    Thread thread;
  };
  // Takes the running part out (the handle becomes empty) and tells its
  // thread to stop.
  std::optional<Running> take_and_signal();
  // Joins a thread that was stopped from its own callback and has ended or
  // is about to (not from that thread itself).
  void join_finishing();

  std::shared_ptr<MicAppScanner> scanner_;
  Clock& clock_;
  mutable std::mutex m_;
  std::optional<Running> running_;
  // A thread stopped from its own callback: it could not wait for itself,
  // so the handle joins it at its next start or stop, or when destroyed.
  std::optional<Running> finishing_;
};

// Stops what the handle runs, then starts the detector thread reporting to
// `callback`. When the thread cannot be started it logs
// "failed_to_spawn_windows_mic_detector" and the handle stays empty.
void start_mic_detector(MicDetector& detector, MicCallback callback);
// Stops the detector and waits for its thread (unless called on that thread);
// nothing on an empty handle.
void stop_mic_detector(MicDetector& detector);

}  // namespace velmor::detect
