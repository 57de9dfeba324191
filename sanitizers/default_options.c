/* The sanitizers' default options for every program of a sanitizer build:
   the suppressions next to this file. The sanitizer runtimes ask for these
   functions when the program starts; an option given in the environment
   still wins. */

#ifndef VELMOR_SANITIZERS_DIR
#error "VELMOR_SANITIZERS_DIR names the folder of the suppression files"
#endif

const char* __asan_default_options(void);
const char* __lsan_default_options(void);
const char* __ubsan_default_options(void);
const char* __tsan_default_options(void);

const char* __asan_default_options(void) {
  return "detect_leaks=1:suppressions=" VELMOR_SANITIZERS_DIR "/asan.supp";
}

const char* __lsan_default_options(void) {
  return "suppressions=" VELMOR_SANITIZERS_DIR "/lsan.supp:print_suppressions=0";
}

const char* __ubsan_default_options(void) {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" VELMOR_SANITIZERS_DIR "/ubsan.supp";
}

const char* __tsan_default_options(void) {
  return "second_deadlock_stack=1:suppressions=" VELMOR_SANITIZERS_DIR "/tsan.supp";
}
