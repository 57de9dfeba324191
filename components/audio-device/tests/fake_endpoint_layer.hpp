// A scripted endpoint layer: tests set what the "server" answers and read
// what was asked of it.
#pragma once

#include <string>
#include <vector>

#include "audio-device/endpoints.hpp"

namespace velmor::audio::testing {

class FakeEndpointLayer final : public EndpointLayer {
 public:
  Result<std::optional<EndpointProps>, AudioDeviceError> default_input_answer =
      std::optional<EndpointProps>();
  Result<Listing, AudioDeviceError> list_answer = Listing{};
  std::optional<AudioDeviceError> set_default_failure;

  int default_input_calls = 0;
  std::vector<std::string> set_default_calls;

  Result<std::optional<EndpointProps>, AudioDeviceError> default_input() override {
    ++default_input_calls;
    return default_input_answer;
  }
  Result<Listing, AudioDeviceError> list() override { return list_answer; }
  Result<void, AudioDeviceError> set_default_input(const std::string& id) override {
    set_default_calls.push_back(id);
    if (set_default_failure) return fail(*set_default_failure);
    return {};
  }

  // Makes the default input a Bluetooth source.
  void set_default(std::string id, std::string name, std::string bus = "bluetooth") {
    EndpointProps e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.bus = std::move(bus);
    default_input_answer = std::optional<EndpointProps>(std::move(e));
  }
};

}  // namespace velmor::audio::testing
