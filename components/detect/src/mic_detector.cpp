#include "detect/mic_detector.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "detect/program_names.hpp"
#include "util/ascii.hpp"
#include "util/debug_text.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/utf8.hpp"

namespace velmor::detect {

namespace {

// The maker's own products, by the lower-cased id and name.
constexpr std::string_view kOwnIds[] = {
    "com.brenlow.dev",  "com.brenlow.stable",  "com.brenlow.staging",  "com.brenlow.nightly",
    "com.ostivane.dev", "com.ostivane.stable", "com.ostivane.staging", "com.ostivane.nightly",
};
constexpr std::string_view kOwnNames[] = {
    "tessaly",         "tessaly staging", "tessaly nightly",  "brenlow",          "brenlow staging",
    "brenlow nightly", "ostivane",        "ostivane staging", "ostivane nightly",
};
constexpr std::string_view kOwnBundlePaths[] = {
    "/brenlow.app/",  "/brenlow staging.app/",  "/brenlow nightly.app/",
    "/ostivane.app/", "/ostivane staging.app/", "/ostivane nightly.app/",
    "/tessaly.app/",  "/tessaly staging.app/",  "/tessaly nightly.app/",
};

template <class List>
bool listed(const List& list, std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// What the kernel appends to the link of an executable replaced or removed
// since the process started; a program that asks after such a start reads
// its own name with it.
constexpr std::string_view kDeletedMark = " (deleted)";

// Whether a process runs the executable a stream gives; any process does
// when the stream gives none.
bool runs_binary(const ProcessTable::Process& process, const std::optional<std::string>& binary) {
  if (!binary) return true;
  std::string_view name = *binary;
  if (name.ends_with(kDeletedMark)) name.remove_suffix(kDeletedMark.size());
  return process.executable && *process.executable == name;
}

// The process behind a stream: its id in our namespace (nothing when no
// process can be told to be it) and what it tells. Nothing when no process
// has the stream's number any more.
std::optional<ClaimedProcess> client_of(const CaptureSession& session, ProcessTable& processes) {
  const auto claimed_by = [&](uint32_t pid) {
    ProcessClaim claim{pid, {}, [&](const ProcessTable::Process& process) {
                         return application_name(session, process);
                       }};
    if (session.binary) {
      claim.agrees = [&](const ProcessTable::Process& process) {
        return runs_binary(process, session.binary);
      };
    }
    return claimed_process(claim, processes);
  };
  if (session.peer_pid) {
    if (session.peer_pid_vouched) {
      // The server's peer is the stream's process, whatever the stream says.
      if (auto process = processes.process(*session.peer_pid)) {
        return ClaimedProcess{session.peer_pid, std::move(*process)};
      }
    } else if (*session.peer_pid != session.pid) {
      if (auto claimed = claimed_by(*session.peer_pid); claimed && claimed->pid) return claimed;
    }
  }
  return claimed_by(session.pid);
}

void report(const std::function<void(MicEvent)>& callback, MicEvent event) {
  log::info(kMicLogTarget, "detected", {log::debug_field("event", debug_text(event))});
  callback(std::move(event));
}

// The apps of `from` whose ids are not in `other`, in the order of `from`.
std::vector<InstalledApp> missing_from(const std::vector<InstalledApp>& from,
                                       const std::vector<InstalledApp>& other) {
  std::unordered_set<std::string> ids;
  for (const auto& app : other) ids.insert(app.id);
  std::vector<InstalledApp> out;
  for (const auto& app : from) {
    if (!ids.contains(app.id)) out.push_back(app);
  }
  return out;
}

void run_mic_detector(Receiver<MicDetector::Wake>& control, const std::atomic<bool>& stop,
                      const std::function<void(MicEvent)>& callback, MicAppScanner& scanner,
                      Clock& clock) {
  std::vector<InstalledApp> previous;
  if (auto seed = scanner.scan_mic_apps()) {
    previous = std::move(*seed);
  } else {
    log::warn(kMicLogTarget, "failed_to_seed_windows_mic_apps",
              {log::debug_field("error", debug_text(seed.error()))});
  }
  // A missing audio server fails every scan the same way for as long as it
  // is gone: that is written once, not once a second.
  std::optional<MicScanError> failing;
  while (!stop.load()) {
    std::optional<MicDetector::Wake> wake;
    const RecvStatus status = control.recv_until(wake, clock.now() + MIC_POLL_PERIOD, {}, clock);
    if (status == RecvStatus::Ok || status == RecvStatus::Closed) break;
    if (stop.load()) break;

    auto scanned = scanner.scan_mic_apps();
    if (!scanned) {
      if (failing != scanned.error()) {
        log::warn(kMicLogTarget, "failed_to_refresh_windows_mic_apps",
                  {log::debug_field("error", debug_text(scanned.error()))});
        failing = scanned.error();
      }
      continue;
    }
    failing.reset();
    auto started = missing_from(*scanned, previous);
    auto stopped = missing_from(previous, *scanned);
    previous = std::move(*scanned);
    if (!started.empty()) report(callback, MicEvent::started(std::move(started)));
    if (!stopped.empty()) report(callback, MicEvent::stopped(std::move(stopped)));
  }
}

}  // namespace

std::string debug_text(const MicEvent& event) {
  return dbg::tuple(event.kind == MicEvent::Kind::MicStarted ? "MicStarted" : "MicStopped",
                    dbg::of(event.apps));
}

std::string debug_text(const MicScanError& error) {
  return dbg::tuple("AudioProcessQuery", dbg::quoted(error.text));
}

bool is_own_app(const InstalledApp& app) {
  const std::string id = unicode_lower(app.id);
  if (listed(kOwnIds, id) || listed(kOwnNames, unicode_lower(app.name))) return true;
  return std::any_of(std::begin(kOwnBundlePaths), std::end(kOwnBundlePaths),
                     [&](std::string_view path) { return id.find(path) != std::string::npos; });
}

std::optional<std::string> application_name(const CaptureSession& session,
                                            const ProcessTable::Process& process) {
  std::vector<std::string> names;
  for (const auto* name : {&process.flatpak_id, &process.snap_name, &session.application_id,
                           &session.binary, &process.executable}) {
    if (*name && !unicode_trim(**name).empty()) names.push_back(**name);
  }
  if (auto launched = launched_program(process.arguments)) names.push_back(std::move(*launched));
  if (names.empty()) return std::nullopt;
  const auto named = std::find_if(names.begin(), names.end(), [](const std::string& name) {
    return !is_launcher_program(unicode_trim(name));
  });
  return named != names.end() ? *named : names.front();
}

std::optional<ClaimedProcess> claimed_process(const ProcessClaim& claim, ProcessTable& processes) {
  bool numbered = false;
  if (auto process = processes.process(claim.pid)) {
    numbered = true;
    if (!process->sandbox_pid && (!claim.agrees || claim.agrees(*process))) {
      return ClaimedProcess{claim.pid, std::move(*process)};
    }
  }
  // A sandboxed program gives its number inside its sandbox: a process of
  // another namespace with that number that agrees. Several of them that
  // would name different applications name none.
  std::vector<ClaimedProcess> agreeing;
  for (uint32_t pid : processes.sandboxed_as(claim.pid)) {
    auto process = processes.process(pid);
    if (!process) continue;
    numbered = true;
    if (claim.agrees && claim.agrees(*process)) agreeing.push_back({pid, std::move(*process)});
  }
  if (!agreeing.empty()) {
    const auto name = claim.application(agreeing.front().process);
    if (std::all_of(agreeing.begin(), agreeing.end(), [&](const ClaimedProcess& c) {
          return claim.application(c.process) == name;
        })) {
      return std::move(agreeing.front());
    }
  }
  if (!numbered) return std::nullopt;
  return ClaimedProcess{};
}

bool server_vouches_for_peer_pid(std::string_view server_name) {
  return server_name.find("PipeWire") != std::string_view::npos;
}

MicAppScanner::MicAppScanner(std::unique_ptr<CaptureSessionSource> sessions,
                             std::unique_ptr<ProcessTable> processes, OwnProcess own)
    : sessions_(std::move(sessions)), processes_(std::move(processes)), own_(std::move(own)) {}

Result<std::vector<InstalledApp>, MicScanError> MicAppScanner::scan_mic_apps() {
  std::lock_guard lock(m_);
  auto sessions = sessions_->active_capture_sessions();
  if (!sessions) return fail(sessions.error());

  // Each stream's process once: streams that tell the same, the first
  // speaking for them. Process 0 is the server's own sounds. Streams that
  // carry the program's application id are its own (a sandboxed copy of the
  // program has process numbers of its own).
  std::vector<CaptureSession> distinct;
  std::set<std::tuple<uint32_t, std::optional<uint32_t>, std::optional<std::string>>> seen;
  for (auto& session : *sessions) {
    if (session.pid == 0) continue;
    if (session.application_id && !own_.application_id.empty() &&
        equals_ignoring_ascii_case(*session.application_id, own_.application_id)) {
      continue;
    }
    if (seen.emplace(session.pid, session.peer_pid, session.binary).second) {
      distinct.push_back(std::move(session));
    }
  }

  // Ascending process ids of ours, each process once (its first stream
  // speaks for it); the program's own process is no other program's.
  // Streams whose process could not be told come after, by the number they
  // give, named by their own properties.
  std::map<uint32_t, std::pair<const CaptureSession*, ProcessTable::Process>> by_pid;
  std::vector<const CaptureSession*> unconfirmed;
  for (const auto& session : distinct) {
    auto client = client_of(session, *processes_);
    if (!client) continue;  // ended since the server listed it
    if (!client->pid) {
      unconfirmed.push_back(&session);
    } else if (*client->pid != own_.pid) {
      by_pid.try_emplace(*client->pid, &session, std::move(client->process));
    }
  }
  std::stable_sort(unconfirmed.begin(), unconfirmed.end(),
                   [](const auto* a, const auto* b) { return a->pid < b->pid; });

  std::vector<InstalledApp> apps;
  std::unordered_set<std::string> ids;
  // The lowest process id of an application names it.
  const auto take = [&](const std::optional<std::string>& name) {
    if (!name) return;
    auto app = app_from_executable(*name);
    if (!app || !ids.insert(app->id).second) return;
    apps.push_back(std::move(*app));
  };
  for (const auto& [pid, client] : by_pid) take(application_name(*client.first, client.second));
  for (const auto* session : unconfirmed) take(application_name(*session, {}));
  std::sort(apps.begin(), apps.end(),
            [](const InstalledApp& a, const InstalledApp& b) { return a.name < b.name; });
  std::erase_if(apps, is_own_app);
  return apps;
}

std::shared_ptr<MicAppScanner> system_mic_scanner() {
  return std::make_shared<MicAppScanner>(system_capture_sessions(), proc_process_table(),
                                         this_process());
}

MicDetector::MicDetector(std::shared_ptr<MicAppScanner> scanner, Clock& clock)
    : scanner_(std::move(scanner)), clock_(clock) {}

MicDetector::~MicDetector() {
  stop_mic_detector(*this);
  std::lock_guard lock(m_);
  if (finishing_ && finishing_->thread.joinable()) {
    // Destroyed by its own callback: the thread cannot join itself and ends
    // at its next wait; the process's keeper joins it then.
    late_threads().keep("windows-mic-detector", std::move(finishing_->thread));
  }
}

bool MicDetector::running() const {
  std::lock_guard lock(m_);
  return running_.has_value();
}

std::optional<MicDetector::Running> MicDetector::take_and_signal() {
  std::lock_guard lock(m_);
  if (!running_) return std::nullopt;
  std::optional<Running> taken = std::exchange(running_, std::nullopt);
  taken->shared->stop = true;
  (void)taken->control.try_send({});
  return taken;
}

void MicDetector::join_finishing() {
  std::optional<Running> finishing;
  {
    std::lock_guard lock(m_);
    if (!finishing_ || finishing_->shared->thread_id.load() == std::this_thread::get_id()) return;
    finishing = std::exchange(finishing_, std::nullopt);
  }
  finishing->thread.join();
  if (finishing->shared->panicked)
    log::error(kMicLogTarget, "windows_mic_detector_thread_panicked");
}

void start_mic_detector(MicDetector& detector, MicCallback callback) {
  stop_mic_detector(detector);
  auto shared = std::make_shared<MicDetector::Shared>();
  auto [control_tx, control_rx] = make_channel<MicDetector::Wake>(1);
  auto body = [shared,
               control = std::make_shared<Receiver<MicDetector::Wake>>(std::move(control_rx)),
               callback, scanner = detector.scanner_,
               clock = &detector.clock_](std::stop_token) mutable {
    shared->thread_id = std::this_thread::get_id();
    const bool ended_normally =
        run_guarded([&] { run_mic_detector(*control, shared->stop, *callback, *scanner, *clock); });
    if (!ended_normally) shared->panicked = true;
    // The callback holds the detect thread's only sender: letting go of it
    // as the thread ends tells the detect thread that no report will come.
    callback.reset();
    control.reset();
  };
  auto thread = Thread::spawn({std::string(kMicDetectorThreadName), 0}, std::move(body));
  if (!thread) {
    log::error(kMicLogTarget, "failed_to_spawn_windows_mic_detector",
               {log::f("error", thread.error().text)});
    return;
  }
  std::lock_guard lock(detector.m_);
  detector.running_ = MicDetector::Running{std::move(control_tx), shared, std::move(*thread)};
}

void stop_mic_detector(MicDetector& detector) {
  detector.join_finishing();
  std::optional<MicDetector::Running> running = detector.take_and_signal();
  if (!running) return;
  if (running->shared->thread_id.load() == std::this_thread::get_id()) {
    // Called from the detector's own callback: it cannot wait for itself and
    // ends at its next wait; the handle joins it later.
    std::lock_guard lock(detector.m_);
    detector.finishing_ = std::move(running);
    return;
  }
  running->thread.join();
  if (running->shared->panicked) log::error(kMicLogTarget, "windows_mic_detector_thread_panicked");
}

}  // namespace velmor::detect
