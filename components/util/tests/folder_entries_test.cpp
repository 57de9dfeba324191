/*
 * Lists real temporary folders through an open descriptor and checks both the names and the error
 * numbers. The descriptor stays with the caller, so the tests go on using it after a listing.
 */
#include "util/folder_entries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "util/testing/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace velmor {
namespace {

// A folder gives its names in no fixed order, so both listings are sorted before they are
// compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderEntries, ListsTheNamesOfAnOpenFolderAndLeavesItOpen) {
  test_support::TempDir dir;
  std::ofstream(dir.path() / "a.wav") << "x";
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_symlink("/nowhere", dir.path() / "link");
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  const std::vector<std::string> expected{"a.wav", "link", "sub"};
  auto first = folder_entries_at(fd.get());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(sorted(*first), expected);
  // The same descriptor lists the whole folder again and still works.
  auto again = folder_entries_at(fd.get());
  // Reading a folder moves the descriptor's position, so a listing that began where the last one
  // ended would come back empty.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(sorted(*again), expected);
  // The name is looked up relative to fd, which fails if the listing has closed it.
  EXPECT_EQ(::faccessat(fd.get(), "a.wav", F_OK, 0), 0);
}

TEST(FolderEntries, FailsWithTheSystemsReason) {
  test_support::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  UniqueFd file(::open((dir.path() / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  auto listed = folder_entries_at(file.get());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), ENOTDIR);
  auto closed = folder_entries_at(-1);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), EBADF);
}

}  // namespace
}  // namespace velmor
