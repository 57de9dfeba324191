/*
 * Looks up a format's name by its enum value, so kNames must follow the enum's order and values
 * stay within 0 to 14.
 */
#include "audio-actual/device_layer.hpp"

#include <array>

namespace velmor::audio {

std::string_view sample_format_name(SampleFormat format) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
      "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return kNames[static_cast<size_t>(format)];
}

}  // namespace velmor::audio
