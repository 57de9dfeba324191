#include "util/late_threads.hpp"

#include <algorithm>

namespace velmor {

LateThreads::~LateThreads() {
  std::vector<std::pair<std::string, Thread>> kept;
  {
    std::lock_guard lock(m_);
    kept.swap(kept_);
  }
  for (auto& [_, thread] : kept) thread.join();
}

void LateThreads::join_ended() {
  std::erase_if(kept_, [](std::pair<std::string, Thread>& k) {
    if (!k.second.ended()) return false;
    k.second.join();
    return true;
  });
}

void LateThreads::keep(std::string what, Thread thread) {
  std::lock_guard lock(m_);
  join_ended();
  if (thread.joinable()) kept_.emplace_back(std::move(what), std::move(thread));
}

std::vector<std::string> LateThreads::join_all(Duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Taken out so that a thread that ends late can still hand another one
  // over while the exit waits.
  std::vector<std::pair<std::string, Thread>> waiting;
  {
    std::lock_guard lock(m_);
    waiting.swap(kept_);
  }
  std::vector<std::pair<std::string, Thread>> still;
  for (auto& k : waiting) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    if (!k.second.join_for(left)) still.push_back(std::move(k));
  }
  std::vector<std::string> names;
  std::lock_guard lock(m_);
  for (auto& k : still) {
    names.push_back(k.first);
    kept_.push_back(std::move(k));
  }
  return names;
}

std::vector<std::string> LateThreads::running() {
  std::lock_guard lock(m_);
  join_ended();
  std::vector<std::string> names;
  for (const auto& k : kept_) names.push_back(k.first);
  return names;
}

LateThreads& late_threads() {
  // Never destroyed: a thread kept at the very end of the process must not
  // meet a keeper that is already gone.
  static LateThreads* keeper = new LateThreads();
  return *keeper;
}

}  // namespace velmor
