#pragma once
// The dotted IPv4 text the transport keeps for a peer, parsed into the form a
// socket address takes. Plain function, any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvane {

// `ip` ("192.0.2.7") as an IPv4 address in network byte order; none when the
// text is empty or not a dotted address.
std::optional<uint32_t> ParseIPv4(std::string_view ip);

}  // namespace halvane
