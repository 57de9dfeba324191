#include "files.hpp"

#include <glib.h>
#include <glib/gstdio.h>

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

}  // namespace velmor::framework::detail
