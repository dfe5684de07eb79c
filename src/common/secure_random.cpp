/*
 * Secrets for the server, drawn from getrandom. FillSecureRandom fills a buffer and ends the
 * process when no random bytes can be had. SecureRandomBelow builds uniform numbers on top of it
 * by rejecting uneven draws, and the text and hex helpers build strings from those draws.
 * ConstantTimeEqual compares secrets without stopping at the first difference.
 */
#include "common/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvane {

void FillSecureRandom(void* out, size_t length) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (length > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances by `got` until the whole
    // buffer is full.
    const ssize_t got = ::getrandom(bytes, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "getrandom failed: %s\n", std::strerror(errno));
      std::abort();
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
}

uint64_t SecureRandomBelow(uint64_t bound) {
  // Draws above the largest multiple of `bound` are thrown away, so every
  // value is equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  // Example: for bound 10, UINT64_MAX % 10 is 5, so limit is a multiple of 10, and each remainder
  // 0..9 comes from the same number of accepted draws.
  uint64_t value;
  do {
    FillSecureRandom(&value, sizeof value);
  } while (value >= limit);
  return value % bound;
}

std::string SecureRandomText(size_t length, std::string_view alphabet) {
  std::string out;
  out.reserve(length);
  while (out.size() < length) out += alphabet[SecureRandomBelow(alphabet.size())];
  return out;
}

std::string SecureRandomHex(size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  FillSecureRandom(raw.data(), raw.size());
  std::string out;
  out.reserve(2 * bytes);
  for (unsigned char c : raw) {
    // The high nibble comes first: byte 0x3f gives "3f".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every byte is visited and differences are OR-ed together, so the loop never ends early.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace halvane
