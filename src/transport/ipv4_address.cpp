/*
 * Copies the view into a zero-filled buffer so that inet_pton gets a terminated string. Text of
 * INET_ADDRSTRLEN characters or more is refused before parsing.
 */
#include "transport/ipv4_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace halvane {

std::optional<uint32_t> ParseIPv4(std::string_view ip) {
  char text[INET_ADDRSTRLEN] = {};
  if (ip.empty() || ip.size() >= sizeof text) return std::nullopt;
  std::memcpy(text, ip.data(), ip.size());
  in_addr address{};
  if (inet_pton(AF_INET, text, &address) != 1) return std::nullopt;
  return address.s_addr;
}

}  // namespace halvane
