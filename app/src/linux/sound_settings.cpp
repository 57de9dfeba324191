// The sound settings of the desktops the program runs on, by their desktop
// entries.
#include "app/os.hpp"

namespace velmor::app {

const std::vector<std::string>& sound_settings_applications() {
  static const std::vector<std::string> applications = {
      "gnome-sound-panel.desktop",           // GNOME's settings, sound panel
      "kcm_pulseaudio.desktop",              // KDE Plasma's audio settings
      "cinnamon-settings-sound.desktop",     // Cinnamon
      "mate-volume-control.desktop",         // MATE
      "pavucontrol-qt.desktop",              // LXQt
      "org.pulseaudio.pavucontrol.desktop",  // the PulseAudio mixer, newer name
      "pavucontrol.desktop",
  };
  return applications;
}

}  // namespace velmor::app
