// Unicode helpers for names that come from the environment, the settings and
// the audio devices.
#pragma once

#include <string>
#include <string_view>

namespace velmor::audio_plugin {

bool is_valid_utf8(std::string_view s);
// Removes White_Space code points from both ends.
std::string_view trim_unicode_space(std::string_view s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace velmor::audio_plugin
