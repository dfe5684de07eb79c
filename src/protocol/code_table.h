#pragma once
// The one table of the voice protocol's COMMAND codes: every request the
// server handles, every notification it sends and every error it answers
// with, each with its name, its datagram size and what it means. The
// listener's dispatch, the client's texts and the error meanings read it.
//
// Pure data and lookups, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvane {

enum class TCodeKind : uint8_t {
  ckRequest,       // client to server
  ckNotification,  // server to client
  ckError,         // server to client, a negative code in an ErrorReply
};

struct TCodeInfo {
  int16_t Code;
  TCodeKind Kind;
  std::string_view Name;  // "SwitchChannel"; every error but -111 is an "ErrorReply"
  // Whole datagram, header included. A request shorter than this is not
  // handled; bytes beyond it are not read.
  size_t Size;
  std::string_view Meaning;
};

std::span<const TCodeInfo> CodeTable();
// The entry of `code` for its kind; null when there is none.
const TCodeInfo* FindCode(int16_t code, TCodeKind kind);
// The size of the request `code`, or 0 for a code the server does not handle.
size_t RequestSize(int16_t code);
// The name of a request or notification ("SwitchChannel"), or "command 9999".
std::string CommandName(int16_t code);
// What a negative code of an ErrorReply or LoginReply means ("no such
// channel" for -102); "unknown error" for codes nobody sends.
std::string ErrorMeaning(int32_t code);
// "-102 (no such channel)".
std::string ErrorText(int32_t code);

}  // namespace halvane
