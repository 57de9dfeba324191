// A machine whose capture streams and processes a test scripts, behind the
// microphone scanner's two interfaces.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detect/mic_detector.hpp"
#include "util/panic.hpp"

namespace velmor::detect::testing {

// The audio server's capture streams and the processes behind them, as a
// test scripts them.
struct Machine {
  std::mutex m;
  std::optional<std::string> failure;  // every scan fails with this text while set
  bool fault = false;                  // the next scan fails unexpectedly
  std::vector<CaptureSession> sessions;
  std::map<uint32_t, ProcessTable::Process> processes;

  // Programs capturing now: process id and executable name.
  void capturing(const std::vector<std::pair<uint32_t, std::string>>& programs) {
    std::lock_guard lock(m);
    sessions.clear();
    processes.clear();
    for (const auto& [pid, exe] : programs) {
      CaptureSession session;
      session.pid = pid;
      sessions.push_back(session);
      processes[pid] = {exe};
    }
  }
  void failing(std::optional<std::string> text) {
    std::lock_guard lock(m);
    failure = std::move(text);
  }
};

class FakeSessions final : public CaptureSessionSource {
 public:
  explicit FakeSessions(std::shared_ptr<Machine> machine) : machine_(std::move(machine)) {}
  Result<std::vector<CaptureSession>, MicScanError> active_capture_sessions() override {
    std::lock_guard lock(machine_->m);
    if (std::exchange(machine_->fault, false)) panic("the scan broke");
    if (machine_->failure) return fail(MicScanError{*machine_->failure});
    return machine_->sessions;
  }

 private:
  std::shared_ptr<Machine> machine_;
};

class FakeProcesses final : public ProcessTable {
 public:
  explicit FakeProcesses(std::shared_ptr<Machine> machine) : machine_(std::move(machine)) {}
  std::optional<Process> process(uint32_t pid) override {
    std::lock_guard lock(machine_->m);
    auto it = machine_->processes.find(pid);
    if (it == machine_->processes.end()) return std::nullopt;
    return it->second;
  }
  std::vector<uint32_t> sandboxed_as(uint32_t sandbox_pid) override {
    std::lock_guard lock(machine_->m);
    std::vector<uint32_t> pids;
    for (const auto& [pid, process] : machine_->processes) {
      if (process.sandbox_pid == sandbox_pid) pids.push_back(pid);
    }
    return pids;
  }

 private:
  std::shared_ptr<Machine> machine_;
};

inline std::shared_ptr<MicAppScanner> scanner_of(const std::shared_ptr<Machine>& machine,
                                                 OwnProcess own = {}) {
  return std::make_shared<MicAppScanner>(std::make_unique<FakeSessions>(machine),
                                         std::make_unique<FakeProcesses>(machine), std::move(own));
}

}  // namespace velmor::detect::testing
