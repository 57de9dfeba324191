#include "app/commands/call_order.hpp"

#include <atomic>
#include <utility>

#include "util/panic.hpp"

namespace velmor::app::commands {

namespace {

// Ends a turn once: when asked, or when the last copy of the step's
// EndTurn goes.
class TurnEnd {
 public:
  explicit TurnEnd(std::function<void()> end) : end_(std::move(end)) {}
  TurnEnd(const TurnEnd&) = delete;
  TurnEnd& operator=(const TurnEnd&) = delete;
  ~TurnEnd() { end(); }
  void end() {
    if (!ended_.exchange(true)) end_();
  }

 private:
  std::function<void()> end_;
  std::atomic<bool> ended_{false};
};

}  // namespace

CallOrder::Place::Place(std::shared_ptr<CallOrder> order, uint64_t number)
    : order_(std::move(order)), number_(number) {}

CallOrder::Place::Place(Place&& other) noexcept
    : order_(std::move(other.order_)), number_(other.number_) {}

CallOrder::Place& CallOrder::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    if (order_) order_->arrive(number_, {});
    order_ = std::move(other.order_);
    number_ = other.number_;
  }
  return *this;
}

CallOrder::Place::~Place() {
  if (order_) order_->arrive(number_, {});
}

void CallOrder::Place::start(Step step) && {
  auto order = std::move(order_);
  if (order) order->arrive(number_, std::move(step));
}

std::shared_ptr<CallOrder> CallOrder::create() {
  return std::shared_ptr<CallOrder>(new CallOrder());
}

CallOrder::Place CallOrder::take() {
  std::lock_guard g(m_);
  return Place(shared_from_this(), taken_++);
}

void CallOrder::arrive(uint64_t number, Step step) {
  std::unique_lock lock(m_);
  arrived_.emplace(number, std::move(step));
  advance(lock);
}

void CallOrder::end_turn() {
  std::unique_lock lock(m_);
  running_ = false;
  ++turn_;
  advance(lock);
}

void CallOrder::advance(std::unique_lock<std::mutex>& lock) {
  if (advancing_) return;
  advancing_ = true;
  while (!running_) {
    auto next = arrived_.find(turn_);
    if (next == arrived_.end()) break;
    Step step = std::move(next->second);
    arrived_.erase(next);
    if (!step) {
      ++turn_;
      continue;
    }
    running_ = true;
    auto end = std::make_shared<TurnEnd>([self = shared_from_this()] { self->end_turn(); });
    lock.unlock();
    // A step that ends its turn at once (its work was refused) comes back
    // here rather than starting the next step inside this one.
    try {
      step([end] { end->end(); });
    } catch (...) {
      // A step that fails to start ends its turn; the line goes on.
      report_panic(panic_info_from_current_exception(std::source_location::current()));
      end->end();
    }
    step = nullptr;
    end.reset();
    lock.lock();
  }
  advancing_ = false;
}

}  // namespace velmor::app::commands
