#include "util/folder_entries.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace velmor {

Result<std::vector<std::string>, int> folder_entries_at(int folder_fd) {
  // The listing takes its own descriptor: closing the listing closes it,
  // and the caller's stays open for the *at() calls on the names.
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return fail(errno);
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing_fd);
    return fail(error);
  }
  // A duplicate shares the read position: start from the first entry even
  // when the folder was listed before through the same descriptor.
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(error);
  return names;
}

}  // namespace velmor
