// Processes from /proc: a process is alive while its folder exists; its
// executable is the file its "exe" link names, which another user's process
// does not let us read. A Flatpak sandbox names its application in its
// /.flatpak-info, its cgroup and FLATPAK_ID; a snap in its cgroup and
// SNAP_NAME. The "NSpid" line of its status gives its id in each pid
// namespace from /proc's own down to its innermost (a sandbox's).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "detect/mic_detector.hpp"
#include "proc_files.hpp"

namespace velmor::detect {

namespace {

// What the kernel appends to the link of an executable replaced or removed
// since the process started.
constexpr std::string_view kDeletedMark = " (deleted)";
constexpr size_t kMaxFlatpakInfo = 64 * 1024;
constexpr size_t kMaxCgroup = 16 * 1024;
constexpr size_t kMaxCmdline = 64 * 1024;
constexpr size_t kMaxEnvironment = 256 * 1024;
constexpr size_t kMaxStatus = 16 * 1024;

// A process's id in its innermost pid namespace when that is not /proc's.
std::optional<uint32_t> sandbox_pid_of(const std::string& folder) {
  const auto pids =
      namespace_pids_of_status(read_small_file(folder + "/status", kMaxStatus).value_or(""));
  if (pids.size() < 2) return std::nullopt;
  return pids.back();
}

class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::string root) : root_(std::move(root)) {}

  std::optional<Process> process(uint32_t pid) override {
    const std::string folder = root_ + "/" + std::to_string(pid);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    Process process;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(folder + "/exe", ec);
    if (!ec) {
      std::string name = target.filename().string();
      if (name.ends_with(kDeletedMark)) name.resize(name.size() - kDeletedMark.size());
      process.executable = std::move(name);
    }
    if (auto cmdline = read_small_file(folder + "/cmdline", kMaxCmdline)) {
      process.arguments = nul_separated(*cmdline);
    }
    const auto cgroup = read_small_file(folder + "/cgroup", kMaxCgroup).value_or("");
    // Read only when the cgroup does not tell: it may be large.
    std::optional<std::vector<std::string>> environment;
    const auto environment_value_of = [&](std::string_view name) {
      if (!environment) {
        environment =
            nul_separated(read_small_file(folder + "/environ", kMaxEnvironment).value_or(""));
      }
      return environment_value(*environment, name);
    };

    if (auto info = read_small_file(folder + "/root/.flatpak-info", kMaxFlatpakInfo)) {
      process.flatpak_id = flatpak_id_of_info(*info);
    }
    if (!process.flatpak_id) process.flatpak_id = flatpak_id_of_cgroup(cgroup);
    if (!process.flatpak_id) process.flatpak_id = environment_value_of("FLATPAK_ID");
    if (!process.flatpak_id) {
      process.snap_name = snap_name_of_cgroup(cgroup);
      if (!process.snap_name) process.snap_name = environment_value_of("SNAP_NAME");
    }
    for (auto* name : {&process.flatpak_id, &process.snap_name}) {
      if (*name && (*name)->empty()) name->reset();
    }
    process.sandbox_pid = sandbox_pid_of(folder);
    return process;
  }

  std::vector<uint32_t> sandboxed_as(uint32_t sandbox_pid) override {
    std::vector<uint32_t> pids;
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return pids;
    while (const dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || pid > UINT32_MAX) continue;
      if (sandbox_pid_of(root_ + "/" + entry->d_name) == sandbox_pid) {
        pids.push_back(static_cast<uint32_t>(pid));
      }
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<ProcessTable> proc_process_table(std::string proc_root) {
  return std::make_unique<ProcProcessTable>(std::move(proc_root));
}

}  // namespace velmor::detect
