// Fills the six process-wide callback slots with recorders for as long as
// it lives ("primary velmor-card-1", "option k 1", …), and empties them
// afterwards. Header-only: the application's tests use it too.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "notification-windows/callbacks.hpp"

namespace velmor::notification::testing {

// Empties the slots the application fills (the five answers and the
// dropped pop-ups) when it goes.
struct EmptyAnswerSlotsAfterwards {
  EmptyAnswerSlotsAfterwards() = default;
  EmptyAnswerSlotsAfterwards(const EmptyAnswerSlotsAfterwards&) = delete;
  EmptyAnswerSlotsAfterwards& operator=(const EmptyAnswerSlotsAfterwards&) = delete;
  ~EmptyAnswerSlotsAfterwards() {
    set_primary_callback({});
    set_body_callback({});
    set_closed_callback({});
    set_timeout_callback({});
    set_secondary_callback({});
    set_dropped_callback({});
  }
};

class AnswerRecorder {
 public:
  explicit AnswerRecorder(bool with_option_callback = true) {
    set_primary_callback([this](std::string key) { add("primary " + key); });
    set_body_callback([this](std::string key) { add("body " + key); });
    set_closed_callback([this](std::string key) { add("closed " + key); });
    set_timeout_callback([this](std::string key) { add("timeout " + key); });
    set_secondary_callback([this](std::string key) { add("secondary " + key); });
    if (with_option_callback) {
      set_option_callback([this](std::string key, size_t index) {
        add("option " + key + " " + std::to_string(index));
      });
    }
  }
  ~AnswerRecorder() { set_option_callback({}); }
  AnswerRecorder(const AnswerRecorder&) = delete;
  AnswerRecorder& operator=(const AnswerRecorder&) = delete;

  std::vector<std::string> answers() const {
    std::lock_guard lock(m_);
    return answers_;
  }
  // Runs inside every callback, before the answer is recorded.
  void on_answer(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  void add(std::string answer) {
    if (hook_) hook_();
    std::lock_guard lock(m_);
    answers_.push_back(std::move(answer));
  }

  mutable std::mutex m_;
  std::vector<std::string> answers_;
  std::function<void()> hook_;
  EmptyAnswerSlotsAfterwards empty_slots_;
};

}  // namespace velmor::notification::testing
