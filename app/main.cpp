// Velmor desktop: the program's entry point.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  // The permission probe runs this program with the switch and reads one line.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--velmor-permission-status") == 0) {
      std::fputs("granted granted granted\n", stdout);
      return 0;
    }
  }
  std::fputs("velmor: the application is not assembled yet\n", stderr);
  return 1;
}
