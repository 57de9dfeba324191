// The process list from /proc: "stat" for the parent and the zombie state,
// "exe" for the executable, "cmdline" for the first argument, "comm" for the
// short name of a process whose executable we may not read.
#include <dirent.h>

#include <filesystem>
#include <sstream>

#include "detect/meeting_windows.hpp"
#include "proc_files.hpp"

namespace velmor::detect {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";
constexpr size_t kMaxStat = 4096;
constexpr size_t kMaxCmdline = 64 * 1024;

// The fields after the command name of /proc/<pid>/stat: the name is in
// parentheses and may itself hold blanks and parentheses.
std::optional<ProcessInfo> read_process(uint32_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  auto stat = read_small_file(folder + "/stat", kMaxStat);
  if (!stat) return std::nullopt;
  const auto open = stat->find('(');
  const auto close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo process;
  process.pid = pid;
  process.name = stat->substr(open + 1, close - open - 1);
  std::istringstream rest(stat->substr(close + 1));
  std::string state;
  long long parent = 0;
  rest >> state >> parent;
  process.zombie = state == "Z";
  if (parent > 0) process.parent = uint32_t(parent);

  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(folder + "/exe", ec);
  if (!ec) {
    std::string path = exe.string();
    if (path.ends_with(kDeletedMark)) path.resize(path.size() - kDeletedMark.size());
    process.name = std::filesystem::path(path).filename().string();
    process.executable = std::move(path);
  }
  if (auto cmdline = read_small_file(folder + "/cmdline", kMaxCmdline);
      cmdline && !cmdline->empty()) {
    process.first_argument = std::string(cmdline->c_str());
  }
  return process;
}

class ProcProcessList final : public ProcessList {
 public:
  std::vector<ProcessInfo> processes() override {
    std::vector<ProcessInfo> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      if (auto p = read_process(uint32_t(pid))) out.push_back(std::move(*p));
    }
    ::closedir(dir);
    return out;
  }
};

}  // namespace

std::unique_ptr<ProcessList> proc_process_list() {
  return std::make_unique<ProcProcessList>();
}

}  // namespace velmor::detect
