/*
 * Owns one dlopen handle and closes it exactly once, handing it on by move. Looking up a symbol
 * either gives null or a described error.
 */
#include "shared_library.hpp"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace velmor::audio_plugin {

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
  // A bare file name would make dlopen search the system's library directories.
  if (!path.is_absolute()) {
    return fail("loading " + path.string() + ": the library path must be absolute");
  }
  // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a later
  // call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail("loading " + path.string() + ": " + (why ? why : "unknown error"));
  }
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& o) noexcept {
  // Without this check a self-move would close the handle it is meant to keep.
  if (this != &o) {
    close();
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  close();
}

void SharedLibrary::close() {
  if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

void* SharedLibrary::find(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

// Clearing dlerror first keeps an older failure out of this message.
Result<void*> SharedLibrary::require(const char* name) const {
  ::dlerror();
  void* sym = handle_ ? ::dlsym(handle_, name) : nullptr;
  if (!sym) {
    const char* why = ::dlerror();
    return fail(std::string(why ? why : std::string("missing symbol ") + name));
  }
  return sym;
}

}  // namespace velmor::audio_plugin
