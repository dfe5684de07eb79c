/*
 * Cuts a connection's received bytes into request lines, matches each line's leading word against
 * a fixed command table, and splits and parses the parameters. TQueryLineBuffer collects bytes,
 * and once it sees an overlong line it reports a violation on every later call. ParseQueryLine
 * hands the text after the command word to SplitQueryParams, and the command handlers use
 * JoinParams and ParseQueryInt on the resulting parameters.
 */
#include "query/query_lines.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "common/text.h"

namespace halvane {

namespace {

struct TCommandWord {
  std::string_view Word;
  TQueryCommand Command;
};

// The order matters: "msg" comes before "msgall", and "msgall x" fails the "msg" test because the
// character after "msg" is 'a', not a space, so the search moves on.
constexpr std::array<TCommandWord, 17> kCommandWords{{
    {"sl", TQueryCommand::qcSl},
    {"pl", TQueryCommand::qcPl},
    {"cl", TQueryCommand::qcCl},
    {"ver", TQueryCommand::qcVer},
    {"sel", TQueryCommand::qcSel},
    {"si", TQueryCommand::qcSi},
    {"msg", TQueryCommand::qcMsg},
    {"msgall", TQueryCommand::qcMsgAll},
    {"start", TQueryCommand::qcStart},
    {"stop", TQueryCommand::qcStop},
    {"restart", TQueryCommand::qcRestart},
    {"addserver", TQueryCommand::qcAddServer},
    {"set", TQueryCommand::qcSet},
    {"login", TQueryCommand::qcLogin},
    {"adduser", TQueryCommand::qcAddUser},
    {"deluser", TQueryCommand::qcDelUser},
    {"quit", TQueryCommand::qcQuit},
}};

// Tab, CR, NUL and every other control character count as blank, along with space.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

TQueryLineBuffer::TNext TQueryLineBuffer::Next(std::string& line) {
  if (violated_) return TNext::nViolation;
  const size_t end = pending_.find('\n');
  if (end == std::string::npos) {
    // Up to kMaxQueryLine bytes without an LF wait for more; 1025 bytes without an LF are a
    // violation.
    if (pending_.size() > kMaxQueryLine) {
      violated_ = true;
      return TNext::nViolation;
    }
    return TNext::nNeedMore;
  }
  // end counts the bytes before the LF, so a line of 1024 bytes including its CR passes and one of
  // 1025 does not.
  if (end > kMaxQueryLine) {
    violated_ = true;
    return TNext::nViolation;
  }
  size_t length = end;
  // Only one CR is dropped: "ab\r\r\n" yields "ab\r".
  if (length > 0 && pending_[length - 1] == '\r') --length;
  line.assign(pending_, 0, length);
  // Erasing the line and its LF leaves any bytes of the following lines for the next call.
  pending_.erase(0, end + 1);
  return TNext::nLine;
}

std::optional<TQueryRequest> ParseQueryLine(std::string_view line) {
  for (const TCommandWord& entry : kCommandWords) {
    const size_t n = entry.Word.size();
    if (line.size() < n || !SameText(line.substr(0, n), entry.Word)) continue;
    if (line.size() == n) return TQueryRequest{entry.Command, {}};
    // A word followed by anything other than a space, such as "selx", does not match here, and the
    // search continues.
    if (line[n] == ' ') return TQueryRequest{entry.Command, SplitQueryParams(line.substr(n + 1))};
  }
  return std::nullopt;
}

std::vector<std::string> SplitQueryParams(std::string_view text) {
  std::vector<std::string> params;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    params.emplace_back(TrimBlanks(text.substr(0, space)));
    // The rest keeps its leading spaces until TrimBlanks removes them, so "a   b" yields "a" and
    // "b", while " a" yields "" and "a".
    text = space == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(space));
  }
  return params;
}

std::string JoinParams(const std::vector<std::string>& params, size_t first) {
  std::string joined;
  for (size_t i = first; i < params.size(); ++i) {
    if (params[i].empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += params[i];
  }
  return joined;
}

std::optional<int32_t> ParseQueryInt(std::string_view text) {
  // An optional sign, then digits only: no blanks, no hexadecimal.
  if (!text.empty() && text.front() == '+') {
    // std::from_chars accepts a minus but not a plus, so the plus is removed here first.
    text.remove_prefix(1);
    // Once the plus is gone, "-5" would parse, so "+-5" is refused here, and so is a lone "+".
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value outside the 32-bit range gives an error, and trailing text such as "12 " leaves end
  // short of the text's end, so both give nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace halvane
