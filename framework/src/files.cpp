#include "files.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <system_error>

namespace velmor::framework::detail {

Status write_file_in_one_step(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("Could not create " + path.parent_path().string() + ": " + ec.message());
  GError* error = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                        G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                flags, static_cast<int>(mode), &error)) {
    std::string text = "Could not write " + path.string() + ": " +
                       (error ? error->message : std::string("unknown error"));
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// One argument of the Exec key: quoted when it holds anything but plain
// characters, with the quoting rules of the desktop entry format and then
// the escapes of its string values (so a backslash is written four times).
std::string desktop_exec_argument(const std::string& arg) {
  const bool plain =
      !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos;
  std::string quoted;
  if (plain) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string out;
  for (char c : quoted) {
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string desktop_entry_line(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace velmor::framework::detail
