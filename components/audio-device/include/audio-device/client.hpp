// How the program's audio clients introduce themselves to the audio server.
#pragma once

#include <string_view>

namespace velmor::audio {

// The application id every stream of the program carries: the program's
// reverse-domain identifier. Meeting detection tells the program's own
// recordings from other programs' by it, also where process ids cannot be
// compared (a sandbox's own process numbering).
inline constexpr std::string_view kClientApplicationId = "app.velmor.desktop";

}  // namespace velmor::audio
