/*
 * Decides whether the current default input still belongs to a Bluetooth hand-off, and restores
 * the earlier input when a guard is destroyed. Listener queries and the guard's restore both go
 * through handoff_guard_matches, which also retires a record at its first mismatch. Locks are
 * taken registry first, then record.
 */
#include "audio-device/handoff.hpp"

#include <algorithm>

#include "util/log.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kTarget = "audio_device";

Mutex<std::vector<std::weak_ptr<HandoffRecord>>>& registry() {
  static Mutex<std::vector<std::weak_ptr<HandoffRecord>>> records;
  return records;
}

}  // namespace

bool handoff_guard_matches(HandoffRecord& record, const std::optional<EndpointInfo>& current) {
  // No known default, which includes a failed query in both callers, answers false but does not
  // retire the record.
  if (!current) return false;
  auto inner = record.inner.lock();  // a poisoned lock is still used
  bool matches;
  // With a list, only the id counts; kind and name are ignored, and an empty list matches nothing.
  if (inner->accepted_ids) {
    const auto& ids = *inner->accepted_ids;
    matches = std::find(ids.begin(), ids.end(), current->id) != ids.end();
  } else {
    matches = !current->is_output && current->kind == AudioDeviceKind::Bluetooth &&
              (current->id == record.endpoint_id || strip_hands_free_suffix(record.endpoint_name) ==
                                                        strip_hands_free_suffix(current->name));
  }
  // If the default goes from the headset to another input and back, a check made in between has
  // already cleared this, so the return counts as someone else's choice.
  if (!matches) inner->active = false;
  return inner->active;
}

void register_handoff(const std::shared_ptr<HandoffRecord>& record) {
  registry().lock()->push_back(record);
}

bool is_own_bluetooth_handoff(EndpointLayer& layer) {
  // The lock is held across the server query so that callers are serialised.
  auto records = registry().lock();
  std::erase_if(*records, [](const auto& weak) { return weak.expired(); });
  if (records->empty()) return false;
  std::optional<EndpointInfo> current;
  if (auto got = default_capture_endpoint(layer)) current = std::move(*got);
  bool any = false;
  for (auto it = records->begin(); it != records->end();) {
    // A record can expire during the server query, since guards let go without taking the registry
    // lock.
    auto record = it->lock();
    if (!record) {
      it = records->erase(it);
      continue;
    }
    // Every live record is asked: asking may retire it.
    if (handoff_guard_matches(*record, current)) any = true;
    ++it;
  }
  return any;
}

bool is_own_bluetooth_handoff() {
  return is_own_bluetooth_handoff(*system_endpoint_layer());
}

void BluetoothHandoffGuard::restore_default_input() {
  if (!saved_default_input_) return;
  std::optional<EndpointInfo> current;
  if (auto got = default_capture_endpoint(*layer_)) current = std::move(*got);
  // Emptying the saved id makes the restore a one-time action.
  std::string saved = std::move(*saved_default_input_);
  saved_default_input_.reset();
  if (!record_ || !handoff_guard_matches(*record_, current)) return;
  // The server keeps one default input for every role, so one change restores
  // all three.
  auto restored = layer_->set_default_input(saved);
  if (!restored) {
    log::warn(
        kTarget, "bluetooth_input_restore_default_failed",
        {log::f("error", format_audio_device_error(restored.error())), log::f("device_id", saved)});
  }
}

}  // namespace velmor::audio
