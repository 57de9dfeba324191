// A throw-away home folder for the agent skills tests, and small file helpers.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/agent_skills/agents.hpp"
#include "app/agent_skills/installer.hpp"
#include "unit/test_support.hpp"

namespace velmor::agent_skills::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kUrl = "https://app.velmor.example/mcp/me";
inline constexpr std::string_view kKey = "velmor_Abc123";

inline std::vector<SkillFile> sample_skill() {
  return {{"SKILL.md", "# Velmor\nUse the velmor tools.\n"},
          {"docs/usage.md", "Ask for the last meeting.\n"}};
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

using app::testing::read_file;

inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What tells that a file was not rewritten: same inode, same change time.
struct FileIdentity {
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::string content;

  static FileIdentity of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim, st.st_ctim, read_file(path)};
  }
  bool operator==(const FileIdentity& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec && content == other.content;
  }
};

// Every entry below a folder with its kind and content, links not followed:
// a snapshot that shows whether anything at all was written.
inline std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      entries.push_back(relative + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_regular_file()) {
      entries.push_back(relative + " = " + read_file(it->path()));
    } else {
      entries.push_back(relative + "/");
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    home_ = root_ / "home";
    outside_ = root_ / "outside";
    fs::create_directories(home_);
    fs::create_directories(outside_);
    previous_umask_ = umask(022);
  }
  void TearDown() override { umask(previous_umask_); }

  AgentEnvironment env() const { return {.home = home_.string()}; }
  AgentHome agent_home() const { return {.folder = home_}; }

  // The agent's configuration folder, created so the agent counts as present.
  fs::path make_agent(AgentKind agent) {
    const fs::path dir = agent_config_dir(agent, agent_home());
    fs::create_directories(dir);
    return dir;
  }

  app::testing::TempDir root_dir_;
  fs::path root_ = root_dir_.path();
  fs::path home_;
  fs::path outside_;  // stands for what links inside the agent's folders point to

 private:
  mode_t previous_umask_ = 022;
};

}  // namespace velmor::agent_skills::testing
