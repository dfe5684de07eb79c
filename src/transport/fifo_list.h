#pragma once
// TFIFOList: a first-in-first-out queue of owned packets kept in a ring that
// grows in steps of `GrowBy` slots up to `MaxItems` slots.
//
// The list owns what it holds: packets still queued are destroyed with it.
// A push onto a full list at its bound (or onto a full list that cannot grow
// because `GrowBy` is 0) is refused, as a value: a peer that stops reading
// fills its queues, and that is no fault of the program. Only a failed
// allocation throws (EFIFOList "Can't allocate needed memory"). The refused
// packet is destroyed either way. Not thread-safe: the owner serialises access
// (the packet buffer does so with its lock).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "protocol/packet.h"

namespace halvane {

class EFIFOList : public std::runtime_error {
 public:
  explicit EFIFOList(const std::string& message) : std::runtime_error(message) {}
};

class TFIFOList {
 public:
  static constexpr int32_t kMaxItemsLimit = 100000;
  static constexpr int32_t kGrowByLimit = 10000;

  // Throws EFIFOList when the parameters are out of range. The first
  // `start_items` slots are allocated at the first push (a failure there
  // throws as a failed growth does), so an unused list holds no slots.
  TFIFOList(int32_t start_items, int32_t grow_by, int32_t max_items);

  TFIFOList(const TFIFOList&) = delete;
  TFIFOList& operator=(const TFIFOList&) = delete;

  // A null packet is ignored (true). Grows first when full; false when the
  // list is at its bound (the packet is then destroyed).
  [[nodiscard]] bool Push(PacketPtr packet);
  // The oldest packet, or nullptr when empty.
  PacketPtr Pop();
  // The oldest packet without removing it, or nullptr when empty.
  const TPacket* Peek() const;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t MaxItems() const { return max_items_; }
  bool Empty() const { return count_ == 0; }
  // True when a push would fail: full and unable to grow.
  bool AtBound() const;
  // Destroys every packet held.
  void Clear();

 private:
  void Grow();

  std::unique_ptr<PacketPtr[]> items_;
  int32_t capacity_ = 0;
  int32_t grow_by_ = 0;
  int32_t max_items_ = 0;
  int32_t count_ = 0;
  int32_t tail_ = 0;  // slot of the next push
  int32_t head_ = 0;  // slot of the next pop
};

}  // namespace halvane
