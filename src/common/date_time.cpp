#include "common/date_time.h"

#include <cmath>
#include <ctime>

namespace halvane {

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
}  // namespace

TDateTime ToDateTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  double offset = static_cast<double>(local.tm_gmtoff);
  return kUnixEpochDays + (static_cast<double>(micros) / 1e6 + offset) / 86400.0;
}

TDateTime NowDateTime() { return ToDateTime(std::chrono::system_clock::now()); }

unsigned long SecondsBetween(TDateTime earlier, TDateTime later) {
  double seconds = (later - earlier) * 86400.0;
  if (!(seconds > 0)) return 0;
  return static_cast<unsigned long>(std::floor(seconds + 1e-6));
}

}  // namespace halvane
