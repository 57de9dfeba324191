/*
 * Opens backup writers in temporary folders and reads the WAV files back to check what reached the
 * disk. Expected samples go through to_pcm16, so the comparisons are exact rather than within a
 * tolerance. The cases cover a normal finish, a process killed before finalize, and folders or
 * files that cannot be created.
 */
#include "velmor-audio/backup_writers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "temp_dir.hpp"
#include "velmor-audio/pcm.hpp"
#include "wav_reader.hpp"

namespace velmor::audio_plugin {
namespace {

namespace fs = std::filesystem;
using testing::read_wav;
using testing::TempDir;

// Neighbouring samples differ by 1e-4, about three 16-bit steps, so a shifted, dropped or repeated
// sample shows up in the comparison.
std::vector<float> ramp(size_t n, float start) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i) * 1e-4f;
  return v;
}

std::vector<int16_t> as_pcm(const std::vector<float>& v) {
  std::vector<int16_t> out;
  for (float x : v) out.push_back(to_pcm16(x));
  return out;
}

void expect_pcm16_mono_16k(const testing::WavContents& w) {
  EXPECT_EQ(w.rate, 16000);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

TEST(BackupWriters, CreatesTheFolderAndTheFilesTheSettingAsksFor) {
  for (bool keep_raw : {false, true}) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "recordings" / "1700000000";
    // Neither "recordings" nor its subfolder exists yet, so opening must create both levels.
    auto writers = open_backup_writers(dir, keep_raw);
    ASSERT_TRUE(writers) << writers.error().text;
    writers->finalize();
    EXPECT_TRUE(fs::exists(dir / "mic.wav"));
    EXPECT_TRUE(fs::exists(dir / "room.wav"));
    EXPECT_EQ(fs::exists(dir / "mic_raw.wav"), keep_raw);
    // A recording with no audio leaves valid files of zero samples.
    for (const char* name : {"mic.wav", "room.wav"}) {
      auto w = read_wav(dir / name);
      ASSERT_TRUE(w) << name;
      expect_pcm16_mono_16k(*w);
      EXPECT_TRUE(w->samples.empty());
    }
  }
}

TEST(BackupWriters, WritesEachLaneUpToTheCommonLength) {
  TempDir tmp;
  auto writers = open_backup_writers(tmp.path(), true);
  ASSERT_TRUE(writers);
  const auto raw = ramp(100, 0.1f);
  const auto cleaned = ramp(300, -0.2f);
  const auto room = ramp(300, 0.3f);
  // The raw lane holds only 100 samples, so this block adds 100 to mic_raw.wav and 200 to the
  // other two. The next block adds 50 to each, starting again from the front of the vectors.
  ASSERT_TRUE(writers->write_block(raw, cleaned, room, 200));
  ASSERT_TRUE(writers->write_block(raw, cleaned, room, 50));
  writers->finalize();

  auto first = [](const std::vector<float>& v, size_t n) {
    return std::vector<float>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  };
  auto twice = [&](const std::vector<float>& v, size_t a, size_t b) {
    auto out = as_pcm(first(v, a));
    auto more = as_pcm(first(v, b));
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  EXPECT_EQ(read_wav(tmp.path() / "mic_raw.wav")->samples, twice(raw, 100, 50));
  EXPECT_EQ(read_wav(tmp.path() / "mic.wav")->samples, twice(cleaned, 200, 50));
  EXPECT_EQ(read_wav(tmp.path() / "room.wav")->samples, twice(room, 200, 50));
}

TEST(BackupWriters, AKilledProcessLeavesReadableFilesWithWhatItWrote) {
  TempDir tmp;
  const auto block = ramp(1920, -0.05f);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writers = open_backup_writers(tmp.path(), true);
    // The child reports through its exit code and uses no gtest assertions, because their failures
    // would stay in the child. _exit also skips the exit handlers copied from the parent.
    if (!writers) ::_exit(2);
    for (int i = 0; i < 3; ++i) {
      if (!writers->write_block(block, block, block, block.size())) ::_exit(3);
    }
    ::raise(SIGKILL);  // no finalize, no destructors
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit, such as code 3 for a failed write, means the child never reached the kill, and
  // the files would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  std::vector<int16_t> expected;
  for (int i = 0; i < 3; ++i) {
    auto b = as_pcm(block);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  for (const char* name : {"mic_raw.wav", "mic.wav", "room.wav"}) {
    auto w = read_wav(tmp.path() / name);
    ASSERT_TRUE(w) << name;
    expect_pcm16_mono_16k(*w);
    EXPECT_EQ(w->samples, expected) << name;
  }
}

TEST(BackupWriters, AFolderThatCannotBeCreatedNamesThePath) {
  TempDir tmp;
  // A regular file stands where a parent folder is needed, so creation fails whatever the user's
  // permissions.
  std::ofstream(tmp.path() / "file") << "x";
  const fs::path dir = tmp.path() / "file" / "1700000000";
  auto writers = open_backup_writers(dir, false);
  ASSERT_FALSE(writers);
  EXPECT_EQ(writers.error().text, "creating " + dir.string());
}

TEST(BackupWriters, AFileThatCannotBeCreatedFailsAndKeepsTheEarlierOnes) {
  TempDir tmp;
  // The two microphone files are opened before this one fails, so they must remain as valid, empty
  // WAVs.
  fs::create_directories(tmp.path() / "room.wav");  // a folder in the file's place
  auto writers = open_backup_writers(tmp.path(), true);
  ASSERT_FALSE(writers);
  EXPECT_FALSE(writers.error().text.empty());
  for (const char* name : {"mic_raw.wav", "mic.wav"}) {
    auto w = read_wav(tmp.path() / name);
    ASSERT_TRUE(w) << name;
    EXPECT_TRUE(w->samples.empty());
  }
}

TEST(BackupWriters, CreatingReplacesAnOlderFileOfThatName) {
  TempDir tmp;
  // Not a WAV and far longer than an empty one, so the read below works only if the old content
  // was replaced.
  std::ofstream(tmp.path() / "mic.wav") << std::string(10000, 'x');
  auto writers = open_backup_writers(tmp.path(), false);
  ASSERT_TRUE(writers);
  writers->finalize();
  auto w = read_wav(tmp.path() / "mic.wav");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->samples.empty());
}

}  // namespace
}  // namespace velmor::audio_plugin
