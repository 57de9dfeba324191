// A scripted output layer: which opens fail, what the device list holds, and
// a record of the streams opened and released.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "audio-utils/playback.hpp"

namespace velmor::audio::testing {

class FakeOutputLayer final : public OutputLayer {
 public:
  struct Log {
    std::mutex m;
    std::vector<std::string> events;  // "open <id>", "release <id>"
    void add(std::string e) {
      std::lock_guard lock(m);
      events.push_back(std::move(e));
    }
    std::vector<std::string> get() {
      std::lock_guard lock(m);
      return events;
    }
  };

  class Stream final : public OutputStream {
   public:
    Stream(std::string id, std::shared_ptr<Log> log) : id_(std::move(id)), log_(std::move(log)) {
      log_->add("open " + id_);
    }
    ~Stream() override { log_->add("release " + id_); }

   private:
    std::string id_;
    std::shared_ptr<Log> log_;
  };

  std::optional<std::string> default_id;  // absent: no default output
  std::vector<std::string> failing_ids;
  Result<std::vector<OutputDevice>> devices = std::vector<OutputDevice>{};
  std::shared_ptr<Log> log = std::make_shared<Log>();
  OutputErrorCallback last_error_callback;

  Result<std::unique_ptr<OutputStream>> open_default_output(OutputErrorCallback on_error) override {
    if (!default_id) return fail("no default output device");
    return open(*default_id, std::move(on_error));
  }
  Result<std::vector<OutputDevice>> output_devices() override { return devices; }
  Result<std::unique_ptr<OutputStream>> open_output(const OutputDevice& device,
                                                    OutputErrorCallback on_error) override {
    return open(device.id, std::move(on_error));
  }

 private:
  Result<std::unique_ptr<OutputStream>> open(const std::string& id, OutputErrorCallback on_error) {
    for (const auto& f : failing_ids) {
      if (f == id) return fail("cannot open " + id);
    }
    last_error_callback = std::move(on_error);
    return std::unique_ptr<OutputStream>(std::make_unique<Stream>(id, log));
  }
};

inline OutputDevice output(std::string id, std::optional<std::string> name = std::nullopt) {
  OutputDevice d;
  d.id = std::move(id);
  d.friendly_name = name ? name : std::optional<std::string>(d.id);
  return d;
}

}  // namespace velmor::audio::testing
