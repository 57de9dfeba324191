#include <unistd.h>

#include "audio-device/client.hpp"
#include "detect/mic_detector.hpp"

namespace velmor::detect {

OwnProcess this_process() {
  return {static_cast<uint32_t>(::getpid()), std::string(audio::kClientApplicationId)};
}

}  // namespace velmor::detect
