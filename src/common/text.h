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
// The replacement the page templates rely on: `pattern` is found without
// regard to ASCII case, scanning left to right without rescanning inserted
// text; with `all` every occurrence is replaced, else the first only. An empty
// `replacement` inserts one space; an empty text or pattern is left as it is.
std::string ReplaceText(std::string_view text, std::string_view pattern,
                        std::string_view replacement, bool all);
// Position of the first occurrence of `pattern` in `text` at or after `from`,
// compared without regard to ASCII case; npos when there is none.
size_t FindText(std::string_view text, std::string_view pattern, size_t from = 0);
// Decimal integer in the whole (trimmed) text; false for anything else.
bool ParseInt(std::string_view text, long long& value);
// Control characters (0-31 and 127: line breaks, tabs, NUL, escapes) are
// what can break a line-based file such as server.ini, or a log line.
bool HasControlCharacter(std::string_view text);
std::string WithoutControlCharacters(std::string_view text);

}  // namespace halvane
