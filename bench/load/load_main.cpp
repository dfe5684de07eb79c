// halvane-load: see load_options.h and bench/README.md.
#include <cstdio>
#include <string>
#include <vector>

#include "load_run.h"

int main(int argc, char** argv) {
  // Line buffering sends each report line out as soon as it is written, even when stdout is a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(halvane::LoadUsage().c_str(), stdout);
      return 0;
    }
  }
  try {
    return halvane::RunLoad(halvane::ParseLoadArgs(args), stdout);
  } catch (const halvane::ELoadArgs& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
