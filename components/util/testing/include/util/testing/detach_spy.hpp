// Counts the threads this test program detaches. One source file of the
// program defines VELMOR_DEFINE_DETACH_SPY before including this header:
// that puts a pthread_detach of its own in the program, which counts each
// call and then does what the C library's does.
#pragma once

#include <pthread.h>

#include <atomic>

namespace velmor::test_support {

inline std::atomic<int>& detached_threads() {
  static std::atomic<int> count{0};
  return count;
}

}  // namespace velmor::test_support

#ifdef VELMOR_DEFINE_DETACH_SPY
#include <dlfcn.h>

extern "C" int pthread_detach(pthread_t thread) noexcept {
  ++velmor::test_support::detached_threads();
  using Detach = int (*)(pthread_t);
  static const auto next = reinterpret_cast<Detach>(dlsym(RTLD_NEXT, "pthread_detach"));
  return next(thread);
}
#endif
