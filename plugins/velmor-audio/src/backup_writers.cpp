/*
 * Writes a recording's lanes to mono 16-bit WAV files through libsndfile. Opening creates the
 * folder and one writer per lane; each block then goes to every lane that is present, and
 * finalizing closes them. A writer owns its file through a heap-allocated handle, and a null
 * handle means closed: writing then fails, while finalizing again succeeds without doing anything.
 */
#include "velmor-audio/backup_writers.hpp"

#include <sndfile.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "velmor-audio/constants.hpp"
#include "velmor-audio/pcm.hpp"

namespace velmor::audio_plugin {

namespace fs = std::filesystem;

struct WavWriter::Handle {
  SNDFILE* file;
};

WavWriter::WavWriter(fs::path path, Handle* handle) : path_(std::move(path)), handle_(handle) {}

WavWriter::WavWriter(WavWriter&& o) noexcept
    : path_(std::move(o.path_)),
      handle_(std::exchange(o.handle_, nullptr)),
      scratch_(std::move(o.scratch_)) {}

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
  // The file this writer still holds is closed before the other's handle replaces it, or it would
  // stay open with no owner. Self-assignment must skip this, as it would close the very file being
  // kept.
  if (this != &o) {
    (void)finalize();
    path_ = std::move(o.path_);
    handle_ = std::exchange(o.handle_, nullptr);
    scratch_ = std::move(o.scratch_);
  }
  return *this;
}

WavWriter::~WavWriter() {
  (void)finalize();
}

Result<WavWriter> WavWriter::create(const fs::path& file) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kCaptureRateHz);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!f) return fail(std::string(sf_strerror(nullptr)));
  // The header then always describes the samples written so far.
  sf_command(f, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return WavWriter(file, new Handle{f});
}

Status WavWriter::write(std::span<const float> samples) {
  if (!handle_) return fail("the backup file " + path_.string() + " is closed");
  scratch_.resize(samples.size());
  std::transform(samples.begin(), samples.end(), scratch_.begin(), to_pcm16);
  const auto want = static_cast<sf_count_t>(scratch_.size());
  // A partial write counts as a failure too: libsndfile returns how many items it took.
  if (sf_write_short(handle_->file, scratch_.data(), want) != want) {
    return fail(std::string(sf_strerror(handle_->file)));
  }
  return {};
}

Status WavWriter::finalize() {
  if (!handle_) return {};
  // The handle is cleared before the close, so a failed close is not tried again by the
  // destructor.
  Handle* h = std::exchange(handle_, nullptr);
  const int rc = sf_close(h->file);
  delete h;
  if (rc != 0) return fail(std::string(sf_error_number(rc)));
  return {};
}

Status BackupWriters::write_block(std::span<const float> raw, std::span<const float> cleaned,
                                  std::span<const float> room_samples, size_t k) {
  if (mic_raw) {
    // The raw lane may be shorter than k and is then written whole; the other two lanes must hold
    // at least k samples.
    if (auto s = mic_raw->write(raw.first(std::min(raw.size(), k))); !s) return s;
  }
  if (mic) {
    if (auto s = mic->write(cleaned.first(k)); !s) return s;
  }
  if (room) {
    if (auto s = room->write(room_samples.first(k)); !s) return s;
  }
  return {};
}

void BackupWriters::finalize() {
  for (auto* w : {&mic, &room, &mic_raw}) {
    if (*w) (void)(*w)->finalize();
  }
}

Result<BackupWriters> open_backup_writers(const fs::path& dir, bool keep_raw_mic) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return fail("creating " + dir.string());

  // An early return below destroys these writers, which closes the files already opened but leaves
  // them on disk.
  BackupWriters writers;
  auto open_into = [&](std::optional<WavWriter>& slot, const char* name) -> Status {
    auto w = WavWriter::create(dir / name);
    if (!w) return fail(w.error());
    slot.emplace(std::move(*w));
    return {};
  };
  if (keep_raw_mic) {
    if (auto s = open_into(writers.mic_raw, kMicRawBackupFile); !s) return fail(s.error());
  }
  if (auto s = open_into(writers.mic, kMicBackupFile); !s) return fail(s.error());
  if (auto s = open_into(writers.room, kRoomBackupFile); !s) return fail(s.error());
  return writers;
}

}  // namespace velmor::audio_plugin
