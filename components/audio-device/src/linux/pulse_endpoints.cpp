/*
 * Describes the PulseAudio server's devices as endpoints, sinks as outputs and sources as inputs,
 * and sets the default input. Each method gets the shared session, runs blocking queries on it and
 * turns a failure into an AudioDeviceError whose kind tells which step failed. The layer keeps no
 * state, so the queries within one call are separate snapshots and may disagree.
 */
#include "audio-device/endpoints.hpp"
#include "audio-device/pulse.hpp"

namespace velmor::audio {

namespace {

// Takes a SinkInfo or a SourceInfo, which share these fields. The id is the server's name for the
// device, the text set_default_input sends back; a missing property stays empty.
template <class Info>
EndpointProps endpoint_from(const Info& info, bool is_output) {
  EndpointProps e;
  e.id = info.name;
  e.name = info.description;
  e.is_output = is_output;
  e.bus = pulse::property(info.properties, "device.bus");
  e.form_factor = pulse::property(info.properties, "device.form_factor");
  e.api = pulse::property(info.properties, "device.api");
  e.device_class = pulse::property(info.properties, "device.class");
  return e;
}

AudioDeviceError connection_error(const Error& e) {
  return {AudioDeviceErrorKind::AudioSystem, e.text};
}

class PulseEndpointLayer final : public EndpointLayer {
 public:
  Result<std::optional<EndpointProps>, AudioDeviceError> default_input() override {
    // This shared_ptr keeps the session alive to the end of the method, even if another thread
    // replaces the shared one meanwhile.
    auto session = pulse::shared_connection().session();
    if (!session) return fail(connection_error(session.error()));
    auto server = (*session)->server_info();
    if (!server) {
      return fail(AudioDeviceError{AudioDeviceErrorKind::DefaultDeviceFailed,
                                   "Failed to read the server defaults: " + server.error().text});
    }
    if (server->default_source.empty()) return std::optional<EndpointProps>();
    auto source = (*session)->source(server->default_source);
    // The default may be gone by the time the sources are listed; that counts as no default, not
    // as an error.
    if (!source || !source->has_value()) return std::optional<EndpointProps>();
    return std::optional<EndpointProps>(endpoint_from(**source, false));
  }

  Result<Listing, AudioDeviceError> list() override {
    auto session = pulse::shared_connection().session();
    if (!session) return fail(connection_error(session.error()));
    auto enumeration_failed = [](const Error& e) {
      return AudioDeviceError{AudioDeviceErrorKind::EnumerationFailed, e.text};
    };
    Listing listing;
    // When this query fails, the defaults stay unset and the listing goes on without them.
    if (auto server = (*session)->server_info()) {
      if (!server->default_sink.empty()) listing.default_output_id = server->default_sink;
      if (!server->default_source.empty()) listing.default_input_id = server->default_source;
    }
    auto sinks = (*session)->sinks();
    if (!sinks) return fail(enumeration_failed(sinks.error()));
    for (const auto& sink : *sinks) {
      EndpointProps e = endpoint_from(sink, true);
      // Filled in for outputs only, as SourceInfo carries neither.
      e.volume = sink.volume;
      e.muted = sink.muted;
      listing.endpoints.push_back(std::move(e));
    }
    auto sources = (*session)->sources();
    if (!sources) return fail(enumeration_failed(sources.error()));
    for (const auto& source : *sources) {
      // A sink's monitor is how the server offers loopback, not an input.
      if (source.monitor_of_sink != PA_INVALID_INDEX) continue;
      listing.endpoints.push_back(endpoint_from(source, false));
    }
    return listing;
  }

  Result<void, AudioDeviceError> set_default_input(const std::string& id) override {
    auto session = pulse::shared_connection().session();
    if (!session) return fail(connection_error(session.error()));
    // Waits for the server's answer, so a refusal is reported here too.
    auto done = (*session)->set_default_source(id);
    if (!done) {
      return fail(AudioDeviceError{AudioDeviceErrorKind::SetDefaultFailed,
                                   "Failed to set default endpoint: " + done.error().text});
    }
    return {};
  }
};

}  // namespace

// Made at the first call and shared by all callers; it connects only when a method needs the
// server.
std::shared_ptr<EndpointLayer> system_endpoint_layer() {
  static const auto layer = std::make_shared<PulseEndpointLayer>();
  return layer;
}

}  // namespace velmor::audio
