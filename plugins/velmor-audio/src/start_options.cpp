/*
 * Turns the saved settings, the environment and the caller's own choices into the options one
 * recording starts with, clearing out expired recordings on the way.
 */
#include "velmor-audio/start_options.hpp"

#include "velmor-audio/recordings.hpp"

namespace velmor::audio_plugin {

StartOptions gather_start_options(const std::optional<std::filesystem::path>& app_data_dir,
                                  const StartSettings& settings, const system::EnvLookup& env,
                                  std::optional<std::string> mic_device,
                                  std::optional<bool> echo_control, SystemTime now) {
  StartOptions options;
  options.mic_device = std::move(mic_device);
  // Without a recordings folder the recording still runs, without backups.
  if (const auto recordings = recordings_folder(app_data_dir)) {
    // Pruning comes first, so the name picked next is checked against what is still on disk.
    // Picking a name creates nothing.
    prune_recordings(*recordings, settings.backup_days, now);
    options.recording_dir = name_recording_dir(*recordings, now);
  }
  options.engine = choose_echo_engine(env, settings.aec_engine);
  const auto paths = orvanti_paths(env);
  options.orvanti_lib = paths.lib;
  options.orvanti_model = paths.model;
  // Unset means on; only an explicit false turns it off.
  options.echo_control = echo_control.value_or(true);
  options.keep_raw_mic = settings.keep_raw_mic;
  return options;
}

}  // namespace velmor::audio_plugin
