/*
 * Text helpers that treat letter case as ASCII only and use no locale: trimming, case mapping,
 * case-blind comparison, search and replacement, integer parsing, and control-character filtering.
 * ReplaceText is built on FindText, which compares each pair of characters in either case.
 * ReplaceTextAll instead searches upper-cased copies of both strings but copies its output from
 * the original text, so the parts that do not match keep their case.
 */
#include "common/text.h"

#include <charconv>
#include <cstring>

namespace halvane {

namespace {
// ASCII only, without a locale (and without a library call per character).
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

// Only space, tab, CR and LF count as blanks. An all-blank text moves begin up to end and yields
// an empty string.
std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string CutTo(std::string_view text, size_t max_length) {
  return std::string(text.substr(0, max_length));
}

// Upper-casing keeps every length, so a hit found in upper_text is at the same position in text,
// and from.size() steps over it. For "a-A-b" with from "a" and to "x", the result is "x-x-b".
// Matches never overlap.
std::string ReplaceTextAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string upper_text = UpperCase(text);
  std::string upper_from = UpperCase(from);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = upper_text.find(upper_from, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

size_t FindText(std::string_view text, std::string_view pattern, size_t from) {
  // An empty pattern matches at `from` itself, including at the very end of the text.
  if (pattern.empty()) return from <= text.size() ? from : std::string_view::npos;
  // The check is written as a subtraction so that from + pattern.size() cannot overflow. A text of
  // 5 and a pattern of 3 allow starts 0 to 2 only.
  if (pattern.size() > text.size() || from > text.size() - pattern.size()) {
    return std::string_view::npos;
  }
  const char first_lower = Lower(pattern[0]);
  const char first_upper = Upper(pattern[0]);
  const size_t last = text.size() - pattern.size();
  size_t at = from;
  while (at <= last) {
    if (first_lower == first_upper) {
      // A first character without case (the "%" of every placeholder):
      // let memchr skip to its next occurrence.
      const void* hit = std::memchr(text.data() + at, first_lower, last - at + 1);
      if (hit == nullptr) return std::string_view::npos;
      at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    } else if (text[at] != first_lower && text[at] != first_upper) {
      ++at;
      continue;
    }
    // The first character already matched in one of its cases, so the comparison starts at the
    // second.
    size_t i = 1;
    while (i < pattern.size() && Lower(text[at + i]) == Lower(pattern[i])) ++i;
    if (i == pattern.size()) return at;
    ++at;
  }
  return std::string_view::npos;
}

std::string ReplaceText(std::string_view text, std::string_view pattern,
                        std::string_view replacement, bool all) {
  if (text.empty() || pattern.empty()) return std::string(text);
  if (replacement.empty()) replacement = " ";
  std::string out;
  size_t pos = 0;
  // Each search resumes in the original text after the last hit. For "%n%n" with `all`, this gives
  // two replacements, one per original occurrence.
  for (size_t hit = FindText(text, pattern); hit != std::string_view::npos;
       hit = FindText(text, pattern, pos)) {
    if (out.empty()) out.reserve(text.size() + replacement.size());
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + pattern.size();
    if (!all) break;
  }
  // pos is still 0 only when nothing was found, because every hit moves it past a non-empty
  // pattern.
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

bool ParseInt(std::string_view text, long long& value) {
  std::string trimmed = Trim(text);
  std::string_view s = trimmed;
  // One leading plus is dropped because from_chars accepts only a minus sign, so "+12" parses to
  // 12.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole remainder must be consumed and fit in a long long. "12x" and an oversized number
  // both answer false.
  return ec == std::errc() && end == s.data() + s.size();
}

namespace {
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}
}  // namespace

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

std::string WithoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControl(c)) out += c;
  }
  return out;
}

}  // namespace halvane
