#pragma once
// The line layer of the query port: cutting the byte stream into lines,
// recognising the command word and splitting its parameters.
//
// Pure functions and one buffer object without locks; each connection owns
// its own buffer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

// The commands in the order in which a line is matched against them.
enum class TQueryCommand {
  qcSl,
  qcPl,
  qcCl,
  qcVer,
  qcSel,
  qcSi,
  qcMsg,
  qcMsgAll,
  qcStart,
  qcStop,
  qcRestart,
  qcAddServer,
  qcSet,
  qcLogin,
  qcAddUser,
  qcDelUser,
  qcQuit,
};

// The longest request line, counted before its LF with a CR included.
inline constexpr size_t kMaxQueryLine = 1024;

// Collects received bytes and hands out complete lines. A line ends at LF;
// one CR directly before the LF is dropped. A line longer than kMaxQueryLine,
// or more than kMaxQueryLine bytes without an LF, is a violation after which
// the buffer hands out nothing more.
class TQueryLineBuffer {
 public:
  enum class TNext { nLine, nNeedMore, nViolation };

  void Append(std::string_view bytes) { pending_.append(bytes); }
  // The next complete line into `line`.
  TNext Next(std::string& line);

 private:
  std::string pending_;
  bool violated_ = false;
};

// A recognised request: its command and its parameters.
struct TQueryRequest {
  TQueryCommand Command;
  std::vector<std::string> Params;
};

// The command whose word is the whole line or the line's start followed by
// one space (letter case ignored), the first in table order; nullopt for a
// line that names none (an empty line, leading spaces, an unknown word).
std::optional<TQueryRequest> ParseQueryLine(std::string_view line);

// Splits the text after the command word and its space: each parameter runs
// up to the next space and is trimmed of characters with code 32 or below,
// and so is the rest after it. Runs of spaces between parameters count once,
// but text that starts with a space gives an empty first parameter.
std::vector<std::string> SplitQueryParams(std::string_view text);

// The parameters from `first` on, joined with one space; an empty parameter
// (only the first can be one) adds nothing.
std::string JoinParams(const std::vector<std::string>& params, size_t first);

// A signed decimal 32-bit number making up the whole text.
std::optional<int32_t> ParseQueryInt(std::string_view text);

}  // namespace halvane
