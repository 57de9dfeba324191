// The open stage windows, the stage windows set aside and the keep-awake
// process that runs while any stage window is open.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "util/mutex.hpp"

namespace velmor::app {

// What keeps the display awake while it runs; stopping it lets the display
// sleep again.
class KeepAwakeProcess {
 public:
  virtual ~KeepAwakeProcess() = default;
  virtual void stop() = 0;
  // False once every way it had of keeping the display awake has failed.
  virtual bool holds() const = 0;
};

class KeepAwakeLauncher {
 public:
  virtual ~KeepAwakeLauncher() = default;
  // A running keep-awake process, or null when none can be started.
  virtual std::unique_ptr<KeepAwakeProcess> start() = 0;
};

// "systemd-inhibit" holding an idle and sleep lock for as long as this
// process lives, else the X screen saver suspended on a connection of its
// own, also at once when the inhibitor ends while it should hold (logged);
// when neither is there, nothing (logged once per launcher).
std::shared_ptr<KeepAwakeLauncher> system_keep_awake_launcher();

// The page a stage window was opened with, on the display of `key`.
struct StageRecord {
  std::string key;
  std::string url;
  bool operator==(const StageRecord&) const = default;
};

struct Stages {
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage::Stages";

  Stages() : Stages(system_keep_awake_launcher()) {}
  explicit Stages(std::shared_ptr<KeepAwakeLauncher> l) : launcher(std::move(l)) {}

  // Each part is locked only to copy data in or out, never two at once.
  Mutex<std::map<std::string, StageRecord>> stage_windows;  // by window label
  Mutex<std::set<std::string>> aside_labels;
  Mutex<std::unique_ptr<KeepAwakeProcess>> keep_awake;
  std::shared_ptr<KeepAwakeLauncher> launcher;
};

}  // namespace velmor::app
