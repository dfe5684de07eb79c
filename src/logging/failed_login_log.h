#pragma once
// The log line of a failed or refused login, one wording for every port.
// The login name is the peer's own text: control characters in it are shown
// as '?', so that it cannot start a line of its own in the log. Lines go
// through the log's rate limiter like any other; callable from any thread.

#include <cstdint>
#include <string_view>

namespace halvane {

// `barred_micros` > 0: the login was refused unchecked, the address being
// barred for that long yet; 0: the password was checked and was wrong (or the
// account is unknown).
void LogFailedLogin(std::string_view category, std::string_view address,
                    std::string_view login_name, int64_t barred_micros);

}  // namespace halvane
