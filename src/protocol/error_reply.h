#pragma once
// The answers to refused requests: ErrorReply, a COMMAND whose code is the
// (negative) error, and its longer form ChannelPasswordWrong (-111). Both
// echo the code and the sequence number of the request they answer. See
// message.h for Encode and Decode.

#include <cstddef>
#include <cstdint>

#include "protocol/codes.h"

namespace halvane {

// The request an error answers: its code at 24, its sequence number at 26.
template <class Self, class F>
void RequestEchoLayout(Self& m, F& f) {
  f.I16(24, m.RequestCode);
  f.U32(26, m.RequestSequence);
}

// Any negative code.
struct TErrorReply {
  static constexpr size_t kSize = 30;
  static constexpr bool Carries(int16_t code) { return code < 0; }

  int16_t Code = 0;  // the error
  int16_t RequestCode = 0;
  uint32_t RequestSequence = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    RequestEchoLayout(m, f);
  }
};

// -111 with the channel whose password was wrong.
struct TChannelPasswordWrong {
  static constexpr int16_t kCode = proto::kErrChannelPasswordWrong;
  static constexpr size_t kSize = 34;

  int16_t RequestCode = 0;
  uint32_t RequestSequence = 0;
  uint32_t ChannelId = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    RequestEchoLayout(m, f);
    f.U32(30, m.ChannelId);
  }
};

}  // namespace halvane
