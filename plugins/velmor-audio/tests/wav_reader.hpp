// Reads a WAV file back the way a user's audio tool would.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmor::audio_plugin::testing {

// The samples are interleaved: a stereo file gives left, right, left, right. format is
// libsndfile's code for container and encoding.
struct WavContents {
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<int16_t> samples;
};

inline std::optional<WavContents> read_wav(const std::filesystem::path& path) {
  // libsndfile expects format to be zero before a file is opened for reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return std::nullopt;
  WavContents out;
  out.rate = info.samplerate;
  out.channels = info.channels;
  out.format = info.format;
  // A frame holds one sample per channel, so 100 stereo frames need 200 entries.
  out.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(f, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
  sf_close(f);
  return out;
}

}  // namespace velmor::audio_plugin::testing
