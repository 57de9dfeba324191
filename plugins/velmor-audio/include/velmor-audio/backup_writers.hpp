// The WAV backups of one recording: PCM, 16 kHz, mono, 16-bit. Each file's
// header is brought up to date after every write, so a process that is
// killed mid-recording leaves files that open and hold what was written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace velmor::audio_plugin {

class WavWriter {
 public:
  // Creates (or replaces) the file. Fails with the WAV library's error text.
  static Result<WavWriter> create(const std::filesystem::path& file);

  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) noexcept;
  ~WavWriter();  // finalizes; errors are ignored

  // Appends the samples, each converted with to_pcm16.
  Status write(std::span<const float> samples);
  // Completes the header and closes the file; later calls do nothing.
  Status finalize();

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Handle;
  WavWriter(std::filesystem::path path, Handle* handle);

  std::filesystem::path path_;
  Handle* handle_ = nullptr;
  std::vector<int16_t> scratch_;
};

// The files a recording folder holds, by writer.
inline constexpr const char* kMicRawBackupFile = "mic_raw.wav";
inline constexpr const char* kMicBackupFile = "mic.wav";
inline constexpr const char* kRoomBackupFile = "room.wav";

struct BackupWriters {
  std::optional<WavWriter> mic_raw;  // only with keep_raw_mic
  std::optional<WavWriter> mic;
  std::optional<WavWriter> room;

  // One block's backups: raw[0 .. min(len, k)) to mic_raw.wav, cleaned[0 .. k)
  // to mic.wav, room[0 .. k) to room.wav, in that order. Stops at the first
  // failed write and answers its error.
  Status write_block(std::span<const float> raw, std::span<const float> cleaned,
                     std::span<const float> room_samples, size_t k);

  // Finalizes mic.wav, room.wav, then mic_raw.wav; failures are ignored.
  void finalize();
};

// Creates the recording folder (with missing parents) and the files:
// mic_raw.wav when keep_raw_mic, then mic.wav, then room.wav. Fails with
// "creating <folder>" or with the WAV library's error; files created before
// a failure are finalized and stay.
Result<BackupWriters> open_backup_writers(const std::filesystem::path& dir, bool keep_raw_mic);

}  // namespace velmor::audio_plugin
