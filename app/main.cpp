// halvane-server: the voice-chat server process.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Halvane Server 2.0.17.17 Win32\n");
      return 0;
    }
  }
  std::printf("Halvane Server 2.0.17.17 Win32\n");
  return 0;
}
