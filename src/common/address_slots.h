#pragma once
// TAddressSlots: how many connections an operator port keeps open, in all and
// per source address, so that one address cannot hold every slot and lock the
// operator out. A refusal names the address that holds the most slots, so the
// log shows who fills the port rather than who was turned away.
//
// Called by a port's accept thread (Take) and by its connection threads
// (a TAddressSlot's end); lock_ guards the counts.

#include <cstddef>
#include <map>
#include <string>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

class TAddressSlots;

// One taken slot; gives it back when it ends. Empty when the take was refused.
class TAddressSlot {
 public:
  TAddressSlot() = default;
  TAddressSlot(TAddressSlot&& other) noexcept;
  TAddressSlot& operator=(TAddressSlot&& other) noexcept;
  TAddressSlot(const TAddressSlot&) = delete;
  TAddressSlot& operator=(const TAddressSlot&) = delete;
  ~TAddressSlot();

  explicit operator bool() const { return owner_ != nullptr; }
  void Release();

 private:
  friend class TAddressSlots;
  TAddressSlot(TAddressSlots* owner, std::string address)
      : owner_(owner), address_(std::move(address)) {}
  TAddressSlots* owner_ = nullptr;
  std::string address_;
};

struct TSlotRefusal {
  std::string Holder;  // the address holding the most slots
  size_t HolderSlots = 0;
  bool PerAddress = false;  // refused for the asker's own share, not the total
};

class TAddressSlots {
 public:
  TAddressSlots(size_t total, size_t per_address) : total_(total), per_address_(per_address) {}
  TAddressSlots(const TAddressSlots&) = delete;
  TAddressSlots& operator=(const TAddressSlots&) = delete;

  // A slot for `address`, or an empty one with `refusal` filled in when the
  // address holds its share already or every slot is taken.
  TAddressSlot Take(const std::string& address, TSlotRefusal* refusal = nullptr);

  size_t Held(const std::string& address) const;
  size_t Open() const;
  size_t Total() const { return total_; }
  size_t PerAddress() const { return per_address_; }

 private:
  friend class TAddressSlot;
  void Give(const std::string& address);

  const size_t total_;
  const size_t per_address_;
  mutable TMutex lock_;
  std::map<std::string, size_t> held_ GUARDED_BY(lock_);
  size_t open_ GUARDED_BY(lock_) = 0;
};

}  // namespace halvane
