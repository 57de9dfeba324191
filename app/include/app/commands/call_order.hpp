// Keeps the blocking steps of calls that change the same files one after
// the other, in the order the calls arrived, without any thread waiting for
// its turn: a call takes its place as it arrives (on the event loop, which
// never waits for it), and its step is started once every earlier place is
// done with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velmor::app::commands {

class CallOrder : public std::enable_shared_from_this<CallOrder> {
 public:
  // Ends the turn of the step it was given to; ending it again does nothing.
  // A step that is dropped without ending its turn ends it then.
  using EndTurn = std::function<void()>;
  using Step = std::function<void(EndTurn end_turn)>;

  // One call's place in the line. A place that goes without starting a step
  // (its call failed before, or never ran) lets the next place go.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // Starts `step` once every earlier place is done: at once, or on the
    // thread that ends the turn before it. The step hands its work on and
    // ends its turn when that work is over.
    void start(Step step) &&;

   private:
    friend class CallOrder;
    Place(std::shared_ptr<CallOrder> order, uint64_t number);
    std::shared_ptr<CallOrder> order_;
    uint64_t number_ = 0;
  };

  static std::shared_ptr<CallOrder> create();

  // The next place in the line; takes a short lock and never waits otherwise.
  Place take();

 private:
  CallOrder() = default;
  // The step of place `number` (none when it went without one) is known.
  void arrive(uint64_t number, Step step);
  void end_turn();
  // Starts the steps whose turn has come, one at a time. Only one thread
  // does so at once; a turn that ends while it does is seen by its loop.
  void advance(std::unique_lock<std::mutex>& lock);

  std::mutex m_;
  uint64_t taken_ = 0;
  uint64_t turn_ = 0;     // the place whose step runs or is awaited
  bool running_ = false;  // the step of `turn_` was started and runs
  bool advancing_ = false;
  // Steps of later places that arrived before their turn; an empty step is
  // a place that went without one.
  std::map<uint64_t, Step> arrived_;
};

}  // namespace velmor::app::commands
