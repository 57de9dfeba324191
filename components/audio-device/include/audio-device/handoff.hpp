// The Bluetooth hand-off guard: when a capture moves the default input to a
// Bluetooth headset's hands-free input, a guard remembers the input that was
// default before and puts it back when its last holder lets go, but only
// while the default input is still the hand-off's own. Device listeners ask
// is_own_bluetooth_handoff() so that they do not report that change as the
// user's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio-device/endpoints.hpp"
#include "util/mutex.hpp"

namespace velmor::audio {

// One hand-off, shared by the guard (strongly) and the registry (weakly).
struct HandoffRecord {
  struct Inner {
    // When present, the only default-input ids that count as the hand-off's.
    std::optional<std::vector<std::string>> accepted_ids;
    // Starts true; once false it stays false.
    bool active = true;
  };

  HandoffRecord(std::string endpoint_id, std::string endpoint_name,
                std::optional<std::vector<std::string>> accepted_ids = std::nullopt)
      : endpoint_id(std::move(endpoint_id)),
        endpoint_name(std::move(endpoint_name)),
        inner(Inner{std::move(accepted_ids), true}) {}

  const std::string endpoint_id;
  const std::string endpoint_name;
  Mutex<Inner> inner;
};

// Whether `current` (the default input now) is still this hand-off's; a record
// that once failed to match answers false from then on.
bool handoff_guard_matches(HandoffRecord& record, const std::optional<EndpointInfo>& current);

// Adds a record to the process-wide registry (which holds it weakly).
void register_handoff(const std::shared_ptr<HandoffRecord>& record);

// Whether the current default input is one that a live hand-off put there.
// Never fails; with no live record it answers false without asking the server.
bool is_own_bluetooth_handoff(EndpointLayer& layer);
bool is_own_bluetooth_handoff();

// Puts the saved default input back when the last holder drops it (hold it
// in a shared_ptr). The restore is skipped when the user or another program
// changed the default input since the hand-off.
class BluetoothHandoffGuard {
 public:
  BluetoothHandoffGuard(std::string label, std::optional<std::string> saved_default_input,
                        std::shared_ptr<HandoffRecord> record,
                        std::shared_ptr<EndpointLayer> layer = system_endpoint_layer())
      : label_(std::move(label)),
        saved_default_input_(std::move(saved_default_input)),
        record_(std::move(record)),
        layer_(std::move(layer)) {}
  ~BluetoothHandoffGuard() { restore_default_input(); }
  BluetoothHandoffGuard(const BluetoothHandoffGuard&) = delete;
  BluetoothHandoffGuard& operator=(const BluetoothHandoffGuard&) = delete;

 private:
  void restore_default_input();

  std::string label_;
  std::optional<std::string> saved_default_input_;
  std::shared_ptr<HandoffRecord> record_;
  std::shared_ptr<EndpointLayer> layer_;
};

}  // namespace velmor::audio
