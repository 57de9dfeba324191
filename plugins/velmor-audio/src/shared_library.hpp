// A native library loaded at run time by its absolute path.
#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace velmor::audio_plugin {

class SharedLibrary {
 public:
  // Loads with every symbol bound at once and none of them made global.
  // A relative path is refused: it would be looked up in the loader's search
  // path, so the file that runs would not be the one that was named.
  static Result<SharedLibrary> open(const std::filesystem::path& path);

  SharedLibrary(SharedLibrary&& o) noexcept;
  SharedLibrary& operator=(SharedLibrary&& o) noexcept;
  ~SharedLibrary();

  // The exported symbol, or null.
  void* find(const char* name) const;
  // The exported symbol, or the loader's error.
  Result<void*> require(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void close();
  void* handle_ = nullptr;
};

}  // namespace velmor::audio_plugin
