#pragma once
// The IPv4 address to connect to for a host of a URL.
//
// The system's resolver has no timeout of its own that a caller could set,
// and one that does not answer would hold a stopping thread for many
// seconds. So a name is looked up on a short-lived thread of its own, which
// the caller does not wait for beyond `timeout` or a cancel: that thread
// holds nothing but its own shared result and ends when the resolver
// answers.

#include <chrono>
#include <optional>
#include <string>

namespace halvane {

class THttpCancel;

// An IPv4 address is answered as it is; a name by its first IPv4 address.
// Empty when there is none, after `timeout`, or when `cancel` (may be null)
// is cancelled.
std::optional<std::string> ResolveIPv4(const std::string& host, std::chrono::milliseconds timeout,
                                       THttpCancel* cancel);

}  // namespace halvane
