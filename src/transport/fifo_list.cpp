/*
 * Implements TFIFOList as a ring of owned packet slots. Push writes at tail_ and Pop reads at
 * head_. count_ tells a full ring from an empty one, since head_ equals tail_ in both cases. The
 * slots are allocated at the first push. Grow copies a full ring into a larger array in queue
 * order.
 */
#include "transport/fifo_list.h"

#include <algorithm>
#include <new>

namespace halvane {

namespace {

constexpr const char* kNoMemory = "Can't allocate needed memory";

// Turns bad_alloc into EFIFOList for every allocation, both the first one and each growth. Each
// new slot starts as a null PacketPtr.
std::unique_ptr<PacketPtr[]> Allocate(int32_t slots) {
  try {
    return std::unique_ptr<PacketPtr[]>(new PacketPtr[static_cast<size_t>(slots)]);
  } catch (const std::bad_alloc&) {
    throw EFIFOList(kNoMemory);
  }
}

}  // namespace

TFIFOList::TFIFOList(int32_t start_items, int32_t grow_by, int32_t max_items) {
  if (start_items > max_items) throw EFIFOList("StartItems if more than MaxItems");
  if (max_items > kMaxItemsLimit) {
    throw EFIFOList(std::to_string(max_items) +
                    " Items is to much. A FifoList can contain 100.000 items");
  }
  if (grow_by > kGrowByLimit) {
    throw EFIFOList(std::to_string(grow_by) +
                    " Items is to much. A FifoList can grow with 10.000 items at a time max");
  }
  if (start_items < 0 || grow_by < 0 || max_items < 0) {
    throw EFIFOList("Negative parameter is not allowed");
  }
  // The slots come at the first push: a server that never receives (one of
  // thousands in a process) never pays for its queue.
  capacity_ = start_items;
  grow_by_ = grow_by;
  max_items_ = max_items;
}

bool TFIFOList::AtBound() const {
  // With start_items 0 and grow_by 0, count and capacity are both 0 from the start, so every push
  // is refused.
  return count_ == capacity_ && (capacity_ >= max_items_ || grow_by_ == 0);
}

void TFIFOList::Grow() {
  // The step is capped at max_items_: capacity 90, grow 20 and max 100 give 100.
  int32_t new_capacity = std::min(capacity_ + grow_by_, max_items_);
  auto items = Allocate(new_capacity);
  // Queue order: the ring is full, so the oldest entry sits at tail_.
  int32_t out = 0;
  for (int32_t i = tail_; i < capacity_; ++i) items[out++] = std::move(items_[i]);
  for (int32_t i = 0; i < tail_; ++i) items[out++] = std::move(items_[i]);
  items_ = std::move(items);
  head_ = 0;
  // The moved entries fill slots 0 to old capacity − 1, so the next push lands right after the
  // newest one.
  tail_ = capacity_;
  capacity_ = new_capacity;
}

bool TFIFOList::Push(PacketPtr packet) {
  if (!packet) return true;
  if (AtBound()) return false;
  // First push: the start slots are allocated here. With start_items 0 there is nothing to
  // allocate, and Grow allocates instead.
  if (!items_ && capacity_ > 0) items_ = Allocate(capacity_);
  if (count_ == capacity_) Grow();
  items_[tail_] = std::move(packet);
  ++count_;
  // Wraps to the front: with capacity 4, tail 3 becomes 0.
  tail_ = (tail_ + 1) % capacity_;
  return true;
}

PacketPtr TFIFOList::Pop() {
  if (count_ == 0) return nullptr;
  PacketPtr packet = std::move(items_[head_]);
  head_ = (head_ + 1) % capacity_;
  --count_;
  return packet;
}

const TPacket* TFIFOList::Peek() const {
  return count_ == 0 ? nullptr : items_[head_].get();
}

void TFIFOList::Clear() {
  while (count_ > 0) Pop();
}

}  // namespace halvane
