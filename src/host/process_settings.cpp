/*
 * Turns the process's command-line arguments into settings paths, builds default paths under the
 * working directory and draws random lower-case text.
 */
#include "host/process_settings.h"

#include <unistd.h>

#include "common/secure_random.h"
#include "common/text.h"

namespace halvane {

void ParseCommandLine(const std::vector<std::string>& args, TProcessSettings& settings) {
  struct TOption {
    const char* prefix;
    std::string TProcessSettings::*field;
  };
  const TOption options[] = {{"-INI=", &TProcessSettings::ConfigPath},
                             {"-DB=", &TProcessSettings::DatabasePath},
                             {"-LOG=", &TProcessSettings::LogPath},
                             {"-PID=", &TProcessSettings::PidValue}};
  for (std::string rest : args) {
    for (const TOption& option : options) {
      const std::string prefix = option.prefix;
      // The prefix test runs on an upper-cased copy, but the value is cut from the argument as
      // given: "-ini=Server.ini" sets ConfigPath to "Server.ini".
      if (UpperCase(rest).rfind(prefix, 0) == 0) {
        rest = rest.substr(prefix.size());
        settings.*option.field = rest;
      }
    }
  }
}

std::string DefaultPath(const std::string& name) {
  char buffer[4096];
  // When getcwd fails, as for a directory longer than the buffer, the name is placed under ".".
  std::string cwd = ::getcwd(buffer, sizeof buffer) ? buffer : ".";
  return cwd + "/" + name;
}

std::string RandomString(size_t length) {
  return SecureRandomText(length, "abcdefghijklmnopqrstuvwxyz1234567890");
}

}  // namespace halvane
