/*
 * Checks how recording folders are placed, named, recognised and pruned, using real directories
 * under a temporary folder. The pruning tests share a fixture that pins the current time, builds
 * entries of a chosen age and passes the same instant to prune_recordings, so no result depends on
 * the wall clock. Changing a folder's entries renews its modification time, so the age is set
 * after the content is in place and before pruning runs.
 */
#include "velmor-audio/recordings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace velmor::audio_plugin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::chrono_literals;

TEST(RecordingsFolder, IsInsideTheApplicationDataFolderWhenThereIsOne) {
  EXPECT_EQ(recordings_folder(fs::path("/cfg/app.velmor.desktop")),
            fs::path("/cfg/app.velmor.desktop/recordings"));
  EXPECT_EQ(recordings_folder(std::nullopt), std::nullopt);
}

TEST(RecordingsFolder, KeptDaysAreOneToNinety) {
  // Pairs of setting and expected days: values from 1 to 90 pass through, 0 rises to 1 and 400
  // falls to 90.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {7, 7}, {90, 90}, {400, 90}};
  for (auto [setting, days] : cases) EXPECT_EQ(backup_max_age_days(setting), days) << setting;
}

TEST(RecordingsFolder, FolderNamesAreTheStartSecondWithAnOptionalCount) {
  // The digits need not form a plausible start time: 17-10 passes because 17 has no leading zero
  // and the count 10 is at least 2.
  for (const char* yes : {"0", "1700000000", "1700000000-2", "17-10"}) {
    EXPECT_TRUE(is_recording_folder_name(yes)) << yes;
  }
  // Names the program never gives: leading zeros, counts below 2.
  for (const char* no : {"", "notes", "17-", "-2", "1.5", "17-2-3", "17 ", "\xd9\xa1\xd9\xa2",
                         "17-x", "0x11", "01", "00", "17-0", "17-1", "17-02", "017-2"}) {
    EXPECT_FALSE(is_recording_folder_name(no)) << no;
  }
}

TEST(RecordingsFolder, TwoStartsInOneSecondGetTwoFolders) {
  TempDir tmp;
  const SystemTime start = SystemTime(1'700'000'000s + 400ms);
  const fs::path first = name_recording_dir(tmp.path(), start);
  EXPECT_EQ(first, tmp.path() / "1700000000");
  // A name is taken once something exists under it, so the folder must be created before the next
  // call can move on to -2.
  fs::create_directory(first);
  // 400 ms plus 300 ms is still inside second 1700000000; the fraction is dropped, so both starts
  // want the same name.
  const fs::path second = name_recording_dir(tmp.path(), start + 300ms);
  EXPECT_EQ(second, tmp.path() / "1700000000-2");
  fs::create_directory(second);
  EXPECT_EQ(name_recording_dir(tmp.path(), start), tmp.path() / "1700000000-3");
  // A dangling link also takes the name.
  fs::create_directory_symlink(tmp.path() / "gone", tmp.path() / "1700000001");
  // The link's target does not exist, so an existence check that followed links would report the
  // name as free.
  EXPECT_EQ(name_recording_dir(tmp.path(), start + 1s), tmp.path() / "1700000001-2");
  // Before 1970 the name is 0.
  EXPECT_EQ(name_recording_dir(tmp.path(), SystemTime(-5s)), tmp.path() / "0");
}

// The recordings folder is not made up front: folder() and file() create it on first use, so a
// test can put a link in its place.
class Pruning : public ::testing::Test {
 protected:
  // Creates an entry whose last write lies `age` before now.
  fs::path folder(const std::string& name, std::chrono::nanoseconds age) {
    const fs::path p = tmp_.path() / "recordings" / name;
    fs::create_directories(p);
    std::ofstream(p / "mic.wav") << "x";
    // Has to follow the write of mic.wav, which sets the folder's modification time to the real
    // present. A test that changes the entries afterwards must call set_mtime again.
    set_mtime(p, age);
    return p;
  }
  fs::path file(const std::string& name, std::chrono::nanoseconds age) {
    const fs::path p = tmp_.path() / "recordings" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    set_mtime(p, age);
    return p;
  }
  // Sets the access and modification times of p to now_ minus age; a negative age gives a time in
  // the future.
  void set_mtime(const fs::path& p, std::chrono::nanoseconds age) {
    const auto t = (now_ - age).time_since_epoch();
    // utimensat wants whole seconds and a remainder of 0 to 999999999 ns. An age of seven days
    // gives 1700000000 - 604800 = 1699395200 s and 123456789 ns.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = secs.count();
    times[0].tv_nsec = times[1].tv_nsec = (t - secs).count();
    // Without AT_SYMLINK_NOFOLLOW a link's target would be aged instead of the link. A failed
    // ASSERT_EQ leaves only this helper, and the calling test runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  fs::path recordings() const { return tmp_.path() / "recordings"; }

  TempDir tmp_;
  // The fraction matters at the exact limit: if only the folder's time were cut to whole seconds,
  // a folder exactly seven days old would look 0.12 s too old.
  SystemTime now_ =
      std::chrono::time_point_cast<SystemTime::duration>(SystemTime(1'700'000'000s + 123456789ns));
};

constexpr auto kDay = 24h;

TEST_F(Pruning, RemovesOnlyFoldersOlderThanTheKeptDays) {
  const auto young = folder("1699395201", 7 * kDay - 1s);
  const auto exact = folder("1699395200", 7 * kDay);
  const auto old = folder("1699395199", 7 * kDay + 1s);
  const auto old_suffixed = folder("1699395199-2", 8 * kDay);
  // A modification time ahead of now_ gives a negative age, which is under the limit.
  const auto future = folder("1800000000", -kDay);
  prune_recordings(recordings(), 7, now_);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(exact)) << "exactly the kept age is not old";
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(old_suffixed));
  EXPECT_TRUE(fs::exists(future));
}

TEST_F(Pruning, KeptDaysAreClampedToOneAndNinety) {
  const auto day_old = folder("1", kDay + 1s);
  // Age comes from the modification time, not the name: read as a start second, 2 would be decades
  // ago, yet this folder stays.
  const auto fresh = folder("2", kDay - 1s);
  prune_recordings(recordings(), 0, now_);
  EXPECT_FALSE(fs::exists(day_old));
  EXPECT_TRUE(fs::exists(fresh));

  const auto quarter = folder("3", 90 * kDay + 1s);
  const auto eighty_nine = folder("4", 89 * kDay);
  // 400 acts as 90, so a folder of 90 days and one second goes although it is far younger than 400
  // days.
  prune_recordings(recordings(), 400, now_);
  EXPECT_FALSE(fs::exists(quarter));
  EXPECT_TRUE(fs::exists(eighty_nine));
}

TEST_F(Pruning, LeavesFilesLinksAndForeignFoldersAlone) {
  const auto year = 365 * kDay;
  const auto plain_file = file("1600000000", year);
  const auto foreign = folder("notes", year);
  // A link named like a recording, pointing at an old folder elsewhere.
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep" / "precious.txt") << "x";
  const fs::path link = recordings() / "1600000001";
  fs::create_directory_symlink(outside, link);
  set_mtime(link, year);
  // An old recording folder with a link inside it that points outside: its
  // recording goes, the link and the folder holding it stay.
  const auto old = folder("1600000002", 0s);
  fs::create_directory_symlink(outside / "keep", old / "escape");
  // Adding the link renewed the folder's time, so it is made old only now.
  set_mtime(old, year);

  prune_recordings(recordings(), 7, now_);
  EXPECT_TRUE(fs::exists(plain_file));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(old / "mic.wav"));
  EXPECT_TRUE(fs::is_symlink(old / "escape"));
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
}

// Only the files a recording writes go; a folder goes once that emptied it.
TEST_F(Pruning, RemovesWhatARecordingWroteAndNothingElse) {
  const auto year = 365 * kDay;
  const fs::path outside = tmp_.path() / "outside.wav";
  std::ofstream(outside) << "theirs";
  struct Case {
    std::string name;
    std::vector<std::string> files;  // inside the folder; a name ending in "/" is a folder
    bool folder_goes;
    std::vector<std::string> files_left;
  };
  // Names such as 2019 also pass as recording names, so it is the check on each file inside that
  // saves holiday.jpg.
  const std::vector<Case> cases = {
      {"1600000010", {"mic_raw.wav", "mic.wav", "room.wav"}, true, {}},
      {"1600000011", {}, true, {}},
      {"2019", {"holiday.jpg", "mic.wav"}, false, {"holiday.jpg"}},
      {"2024", {"taxes/", "room.wav"}, false, {"taxes"}},
      {"1600000012", {"mic.wav", "notes.txt"}, false, {"notes.txt"}},
  };
  for (const auto& c : cases) {
    const fs::path dir = folder(c.name, 0s);
    // folder() puts a mic.wav in each folder; removing it lets a case start with exactly its
    // listed files, or none.
    fs::remove(dir / "mic.wav");
    for (const auto& f : c.files) {
      if (f.ends_with('/')) {
        fs::create_directory(dir / f.substr(0, f.size() - 1));
      } else {
        std::ofstream(dir / f) << "x";
      }
    }
    set_mtime(dir, year);
  }
  // A backup name that is a link: the link is not the recording's file.
  const fs::path linked = folder("1600000013", 0s);
  fs::remove(linked / "mic.wav");
  fs::create_symlink(outside, linked / "mic.wav");
  set_mtime(linked, year);

  prune_recordings(recordings(), 7, now_);
  for (const auto& c : cases) {
    const fs::path dir = recordings() / c.name;
    EXPECT_EQ(fs::exists(dir), !c.folder_goes) << c.name;
    if (c.folder_goes) continue;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    // Directory iteration has no fixed order, so files_left must be written in sorted order to
    // match.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.files_left) << c.name;
  }
  EXPECT_TRUE(fs::is_symlink(linked / "mic.wav"));
  EXPECT_TRUE(fs::exists(outside));
}

// A linked recordings folder leads into the member's own files: nothing
// there is pruned, whatever its names and age.
TEST_F(Pruning, ALinkedRecordingsFolderIsLeftAlone) {
  const auto year = 365 * kDay;
  const fs::path target = tmp_.path() / "Pictures";
  std::vector<fs::path> kept;
  // These names all pass as recording names and each folder holds a mic.wav, so neither name nor
  // content would spare them.
  for (const std::string name : {"2019", "2024", "1700000000", "123-4"}) {
    const fs::path dir = target / name;
    fs::create_directories(dir);
    std::ofstream(dir / "photo.jpg") << "x";
    std::ofstream(dir / "mic.wav") << "x";
    kept.push_back(dir / "photo.jpg");
    kept.push_back(dir / "mic.wav");
    set_mtime(dir, year);
  }
  // In a real recordings folder an old, empty folder with such a name would be removed.
  fs::create_directories(target / "2020");  // empty
  set_mtime(target / "2020", year);
  fs::create_directory_symlink(target, recordings());

  prune_recordings(recordings(), 0, now_);
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_directory(target / "2020"));
  EXPECT_TRUE(fs::is_symlink(recordings()));
}

TEST_F(Pruning, AMissingRecordingsFolderIsNotAnError) {
  EXPECT_NO_THROW(prune_recordings(tmp_.path() / "absent", 7, now_));
}

}  // namespace
}  // namespace velmor::audio_plugin
