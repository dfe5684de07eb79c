#include "host/process_settings.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>

#include "common/text.h"

namespace halvane {

namespace {

std::mutex g_random_lock;
std::mt19937 g_random;  // guarded by g_random_lock

}  // namespace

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
      if (UpperCase(rest).rfind(prefix, 0) == 0) {
        rest = rest.substr(prefix.size());
        settings.*option.field = rest;
      }
    }
  }
}

std::string DefaultPath(const std::string& name) {
  char buffer[4096];
  std::string cwd = ::getcwd(buffer, sizeof buffer) ? buffer : ".";
  return cwd + "/" + name;
}

void SeedRandom() {
  std::lock_guard lock(g_random_lock);
  g_random.seed(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count() ^ std::random_device{}()));
}

std::string RandomString(size_t length) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz1234567890";
  std::uniform_int_distribution<size_t> draw(0, 35);
  std::lock_guard lock(g_random_lock);
  std::string out;
  while (out.size() < length) out += kAlphabet[draw(g_random)];
  return out;
}

}  // namespace halvane
