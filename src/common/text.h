#pragma once
// Small text helpers shared by every subsystem. Letter case is ASCII-only:
// names, keys and nick names on the wire are 8-bit text without a locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace halvane {

std::string Trim(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// The first `max_length` characters of `text`.
std::string CutTo(std::string_view text, size_t max_length);
// Every occurrence of `from` (compared without case) replaced by `to`.
std::string ReplaceTextAll(std::string_view text, std::string_view from, std::string_view to);
// Decimal integer in the whole (trimmed) text; false for anything else.
bool ParseInt(std::string_view text, long long& value);

}  // namespace halvane
