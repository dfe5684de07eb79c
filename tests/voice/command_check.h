#pragma once
// Checks shared by the command tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "voice/handler_scene.h"

namespace halvane::testing {

// Sends a request with `send` (answering its sequence number) from `sender`
// and expects exactly one ErrorReply with `error` for that request, and
// nothing else to anybody: a refused request changes nothing.
inline void ExpectRefused(THandlerScene& scene, const std::string& sender, int16_t error,
                          const std::function<uint32_t(THandlerPlayer&)>& send,
                          const std::string& what) {
  SCOPED_TRACE(what);
  const uint16_t request_code_offset = 24;
  uint32_t sequence = send(scene[sender]);
  auto got = scene.Collect();
  for (auto& [name, packets] : got) {
    if (name != sender) {
      EXPECT_TRUE(packets.empty()) << name << " received " << packets.size() << " packets";
      continue;
    }
    ASSERT_EQ(packets.size(), 1u) << "the sender";
    const TPacket& reply = *packets[0];
    EXPECT_EQ(CodeOf(reply), error);
    EXPECT_EQ(reply.Size(), error == -111 ? 34u : 30u);
    EXPECT_EQ(U32At(reply, request_code_offset + 2), sequence);
  }
}

// The players that received at least one command of `code`.
inline std::set<std::string> Receivers(const std::map<std::string, std::deque<PacketPtr>>& got,
                                       int16_t code) {
  std::set<std::string> names;
  for (auto& [name, packets] : got) {
    if (!OfCode(packets, code).empty()) names.insert(name);
  }
  return names;
}

using Names = std::set<std::string>;

}  // namespace halvane::testing
