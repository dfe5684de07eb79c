/*
 * Writes one warning line for a failed or refused login, with the wait of a refusal rounded up to
 * whole seconds.
 */
#include "logging/failed_login_log.h"

#include <string>

#include "logging/log.h"

namespace halvane {

void LogFailedLogin(std::string_view category, std::string_view address,
                    std::string_view login_name, int64_t barred_micros) {
  std::string name(login_name);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (barred_micros > 0) {
    // Rounding up: 1 µs left shows as 1 s, and 1'000'001 µs shows as 2 s.
    LogFmt(lmtWarning, lmdImportant, category,
           "login of \"%1\" from %2 refused: too many failed logins, %3 s to wait",
           {name, address, (barred_micros + 999'999) / 1'000'000});
  } else {
    LogFmt(lmtWarning, lmdImportant, category, "login of \"%1\" from %2 failed", {name, address});
  }
}

}  // namespace halvane
