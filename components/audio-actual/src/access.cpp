/*
 * Finds out whether the microphone and the system's audio can be captured by starting a real
 * capture and tearing it down at once. No samples are read; the Status carries only the formatted
 * error. The loopback check also plays silence on a second thread while it runs.
 */
#include "audio-actual/access.hpp"

#include "audio-actual/mic_devices.hpp"
#include "audio-actual/mic_stream.hpp"
#include "audio-actual/speaker.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::audio {

Status request_mic_access(AudioDeviceLayer& layer, Clock& clock) {
  auto opened = open_mic(layer, std::nullopt, {});
  if (!opened) return fail(format_capture_error(opened.error()));
  auto started = start_mic_stream(*opened, clock);
  // Released before the start is checked, so the opened device goes on both paths.
  drop_opened_mic(std::move(*opened));
  if (!started) return fail(format_capture_error(started.error()));
  drop_mic_stream(std::move(*started));
  return {};
}

Status request_mic_access() {
  return request_mic_access(*system_device_layer());
}

Status request_system_audio_access(std::shared_ptr<LoopbackLayer> loopback,
                                   std::shared_ptr<OutputLayer> output, Clock& clock) {
  auto [stop_tx, stop_rx] = make_channel<StopPlayback>();
  // Shared, because the lambda's captures are const and it must move the receiver out.
  auto receiver = std::make_shared<Receiver<StopPlayback>>(std::move(stop_rx));
  auto silence = Thread::spawn({}, [receiver, output](std::stop_token) {
    play_silence_on_output(std::move(*receiver), *output);
  });
  if (!silence) panic("failed to spawn thread");

  Status result;
  auto capture = start_loopback_capture(std::move(loopback), clock);
  if (!capture) {
    // Kept rather than returned: an early return would skip stopping and joining the playback
    // below.
    result = fail(format_capture_error(CaptureError::speaker_init_failed(capture.error().text)));
  } else {
    stop_loopback_capture(std::move(*capture));
  }
  stop_tx.try_send(StopPlayback{});  // the playback may have ended already
  stop_tx.close();
  silence->join();  // the output is closed before the answer
  return result;
}

Status request_system_audio_access() {
  return request_system_audio_access(system_loopback_layer(), system_output_layer());
}

}  // namespace velmor::audio
