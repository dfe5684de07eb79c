/*
 * Resolves the machine's own host name to IPv4 addresses and answers them as dotted text, each
 * address once.
 */
#include "desktop/local_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>

namespace halvane {

std::vector<std::string> LocalAddresses() {
  std::vector<std::string> addresses;
  char host[65] = {};
  // gethostname may fill all 64 bytes without a terminator; the 65th byte stays zero, so the name
  // always ends.
  if (::gethostname(host, 64) != 0) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0) return addresses;
  // Addresses are kept in first-seen order, up to 11 of them.
  for (addrinfo* ai = result; ai != nullptr && addresses.size() < 11; ai = ai->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(result);
  return addresses;
}

}  // namespace halvane
