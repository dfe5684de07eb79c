#pragma once
// Little-endian field access for wire formats and file formats.
//
// Every multi-byte field that crosses the network or the disk is read and
// written through these functions, never by casting a struct onto the bytes.
// Callers check bounds first; the functions trust the offset they are given.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvane {

inline uint16_t GetU16(const uint8_t* base, size_t offset) {
  const uint8_t* p = base + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t GetU32(const uint8_t* base, size_t offset) {
  const uint8_t* p = base + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t GetU64(const uint8_t* base, size_t offset) {
  return static_cast<uint64_t>(GetU32(base, offset)) |
         (static_cast<uint64_t>(GetU32(base, offset + 4)) << 32);
}

inline int16_t GetI16(const uint8_t* base, size_t offset) {
  return static_cast<int16_t>(GetU16(base, offset));
}

inline int32_t GetI32(const uint8_t* base, size_t offset) {
  return static_cast<int32_t>(GetU32(base, offset));
}

inline void PutU16(uint8_t* base, size_t offset, uint16_t value) {
  uint8_t* p = base + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(uint8_t* base, size_t offset, uint32_t value) {
  uint8_t* p = base + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

inline void PutU64(uint8_t* base, size_t offset, uint64_t value) {
  PutU32(base, offset, static_cast<uint32_t>(value));
  PutU32(base, offset + 4, static_cast<uint32_t>(value >> 32));
}

inline void PutI16(uint8_t* base, size_t offset, int16_t value) {
  PutU16(base, offset, static_cast<uint16_t>(value));
}

inline void PutI32(uint8_t* base, size_t offset, int32_t value) {
  PutU32(base, offset, static_cast<uint32_t>(value));
}

// IEEE double stored as its 64-bit little-endian bit pattern.
inline double GetF64(const uint8_t* base, size_t offset) {
  uint64_t bits = GetU64(base, offset);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void PutF64(uint8_t* base, size_t offset, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutU64(base, offset, bits);
}

}  // namespace halvane
