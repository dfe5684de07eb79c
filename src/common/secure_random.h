#pragma once
// Secrets drawn from the operating system's generator (getrandom): generated
// passwords, connection ids, session ids and page tokens. A seeded generator
// in the process is never used for any of them: its state can be recovered
// from a few outputs, or guessed from the start time.
//
// Every function is safe to call from any thread; none takes a lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvane {

// Fills `length` bytes at `out`. getrandom only fails on a kernel without it
// or before the pool is seeded at boot; both mean no secret can be made, so
// the process ends with a message rather than hand out a guessable value.
void FillSecureRandom(void* out, size_t length);

// A number drawn uniformly from [0, bound); bound must be > 0.
uint64_t SecureRandomBelow(uint64_t bound);

// `length` characters drawn uniformly from `alphabet` (not empty).
std::string SecureRandomText(size_t length, std::string_view alphabet);

// 2 * `bytes` lower-case hexadecimal digits.
std::string SecureRandomHex(size_t bytes);

// Compares two secrets in a time that depends on their lengths only, not on
// where they first differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace halvane
