#pragma once
// Builds database file images byte by byte from the format's table, without
// the code under test, for golden and corruption tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::testing {

class FBImage {
 public:
  std::vector<uint8_t> bytes;

  FBImage& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  FBImage& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  FBImage& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  FBImage& F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U32(static_cast<uint32_t>(bits)).U32(static_cast<uint32_t>(bits >> 32));
  }
  FBImage& Text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  FBImage& Zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }

  // The 64-byte header: magic, size, version, 0, times, 32-byte name, flags, 0.
  FBImage& Header(std::string_view root_name, uint32_t root_flags, double created = 40000.25,
                  double saved = 45000.5, uint16_t header_size = 64, uint16_t version = 1) {
    Text("RRFB").U16(header_size).U16(version).U16(0).F64(created).F64(saved);
    Text(root_name).Zeros(32 - root_name.size());
    return U32(root_flags).U16(0);
  }
  // type, name length, name, flags; the payload follows.
  FBImage& Entry(uint8_t type, std::string_view name, uint32_t flags = 0) {
    return U8(type).U32(static_cast<uint32_t>(name.size())).Text(name).U32(flags);
  }
  FBImage& End() { return U8(0); }
};

}  // namespace halvane::testing
