// A managed state that tells on which thread the application ended: it goes
// with the application's states when the last reference to the application
// goes.
#pragma once

#include <future>
#include <string_view>
#include <thread>

namespace velmor::testing {

struct EndOfApplication {
  static constexpr std::string_view kRegistryName = "velmor_test::EndOfApplication";
  std::promise<std::thread::id> ended_on;
  ~EndOfApplication() { ended_on.set_value(std::this_thread::get_id()); }
};

}  // namespace velmor::testing
