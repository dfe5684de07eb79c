#pragma once
// TConnectionKey: names one connection of a packet buffer for as long as the
// buffer lives. Player ids do not: every refused login's connection carries
// player id 0, and a departed player's connection may still carry its id
// when the id's next owner connects.

#include <cstdint>

namespace halvane {

// Given by TCustomPacketBuffer::AddConnection, counting up from 1 and never
// reused; kNone names no connection.
enum class TConnectionKey : uint64_t { kNone = 0 };

}  // namespace halvane
