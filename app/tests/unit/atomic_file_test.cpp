#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "test_support.hpp"
#include "util/unique_fd.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using app::testing::folder_entries;
using app::testing::read_file;
using app::testing::TempDir;
using app::testing::write_file;

UniqueFd open_folder(const fs::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A writer that is still filling the temporary file holds it: a second
// writer neither takes that file away nor installs it half-written.
TEST(AtomicFile, AWriterInProgressIsWaitedForNeverOvertaken) {
  TempDir dir;
  write_file(dir / "config.json", "old");
  const fs::path temporary = dir / ".config.json.velmor-tmp";
  UniqueFd other(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(other.get(), 0);
  ASSERT_EQ(::write(other.get(), "half", 4), 4);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);

  UniqueFd folder = open_folder(dir.path());
  auto busy = replace_file_at(folder.get(), dir.path(), "config.json", "new",
                              ReplacedFileMode{0600, true, std::chrono::milliseconds(0)});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().error, EWOULDBLOCK);
  EXPECT_EQ(busy.error().path, temporary);
  EXPECT_EQ(read_file(dir / "config.json"), "old");
  EXPECT_EQ(read_file(temporary), "half") << "the other writer's file was touched";

  // Once the other writer is done (here: gone without renaming), the file is
  // taken over.
  other = UniqueFd();
  auto done = replace_file_at(folder.get(), dir.path(), "config.json", "new", ReplacedFileMode{});
  ASSERT_TRUE(done) << done.error().error;
  EXPECT_EQ(read_file(dir / "config.json"), "new");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

// Writers that do not share a mutex (other processes, or here threads with
// their own descriptors) never leave a torn file in place.
TEST(AtomicFile, ConcurrentWritersAlwaysLeaveOneWholeFile) {
  TempDir dir;
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024 + 1, 'b');
  write_file(dir / "shared.json", a);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = read_file(dir / "shared.json");
      if (seen != a && seen != b) ++torn;
    }
  });
  auto writer = [&](const std::string& content) {
    UniqueFd folder = open_folder(dir.path());
    for (int i = 0; i < 150; ++i) {
      if (!replace_file_at(folder.get(), dir.path(), "shared.json", content, ReplacedFileMode{}))
        ++failed;
    }
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  first.join();
  second.join();
  stop = true;
  reader.join();

  EXPECT_EQ(torn, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"shared.json"});
}

// Whatever an interrupted write (or someone else) left at the temporary name
// is replaced without being followed, and grants no access the file should
// not have.
TEST(AtomicFile, WhatLiesAtTheTemporaryNameIsTakenOver) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& temporary, const fs::path& outside)> plant;
  };
  const std::vector<Case> cases = {
      {"a readable leftover",
       [](const fs::path& t, const fs::path&) {
         write_file(t, "leftover that is longer than the new content");
         fs::permissions(t, fs::perms(0666));
       }},
      {"a pipe",
       [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
      {"a link", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o, t); }},
      {"a dangling link",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "nowhere", t); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TempDir outside;
    write_file(outside / "victim", "victim");
    c.plant(dir / ".settings.json.velmor-tmp", outside / "victim");
    UniqueFd folder = open_folder(dir.path());
    auto done = replace_file_at(folder.get(), dir.path(), "settings.json", "{}",
                                ReplacedFileMode{0600, false});
    ASSERT_TRUE(done) << c.what << ": " << done.error().error;
    EXPECT_EQ(read_file(dir / "settings.json"), "{}") << c.what;
    EXPECT_EQ(fs::status(dir / "settings.json").permissions() & fs::perms::all, fs::perms(0600))
        << c.what;
    EXPECT_EQ(read_file(outside / "victim"), "victim") << c.what;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"}) << c.what;
  }
}

}  // namespace
}  // namespace velmor
