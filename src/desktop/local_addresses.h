#pragma once
// The machine's own IPv4 addresses, as a lookup of its host name gives them.

#include <string>
#include <vector>

namespace halvane {

// At most 11 addresses in the order of the lookup; empty when it fails.
std::vector<std::string> LocalAddresses();

}  // namespace halvane
