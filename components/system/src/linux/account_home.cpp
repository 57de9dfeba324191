/*
 * Finds the real user's entry in the password database and copies the home folder out before the
 * buffer behind it goes.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "system/user_dirs.hpp"

namespace velmor::system {

std::optional<std::string> account_home_dir() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) {
    return std::nullopt;
  }
  return std::string(pw.pw_dir);
}

}  // namespace velmor::system
