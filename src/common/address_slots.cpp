/*
 * Counts connection slots per source address and in total. Take checks both limits under lock_ and
 * hands out a move-only TAddressSlot that calls Give when released, so each successful Take is
 * undone once.
 */
#include "common/address_slots.h"

#include <utility>

namespace halvane {

TAddressSlot::TAddressSlot(TAddressSlot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), address_(std::move(other.address_)) {}

TAddressSlot& TAddressSlot::operator=(TAddressSlot&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    address_ = std::move(other.address_);
  }
  return *this;
}

TAddressSlot::~TAddressSlot() {
  Release();
}

void TAddressSlot::Release() {
  // Nulling owner_ before Give makes a second Release, or the destructor after one, do nothing.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->Give(address_);
}

TAddressSlot TAddressSlots::Take(const std::string& address, TSlotRefusal* refusal) {
  TMutexLock guard(lock_);
  auto it = held_.find(address);
  const size_t mine = it == held_.end() ? 0 : it->second;
  if (mine >= per_address_ || open_ >= total_) {
    if (refusal != nullptr) {
      *refusal = {};
      refusal->PerAddress = mine >= per_address_;
      // The strict > keeps the first of tied holders in map order, which is the smallest address
      // string.
      for (const auto& [holder, count] : held_) {
        if (count > refusal->HolderSlots) *refusal = {holder, count, refusal->PerAddress};
      }
    }
    return {};
  }
  ++held_[address];
  ++open_;
  return TAddressSlot(this, address);
}

void TAddressSlots::Give(const std::string& address) {
  TMutexLock guard(lock_);
  auto it = held_.find(address);
  if (it == held_.end()) return;
  // Erasing zero counts keeps held_ to addresses that hold slots, and that is what the refusal
  // scan walks.
  if (--it->second == 0) held_.erase(it);
  --open_;
}

size_t TAddressSlots::Held(const std::string& address) const {
  TMutexLock guard(lock_);
  auto it = held_.find(address);
  return it == held_.end() ? 0 : it->second;
}

size_t TAddressSlots::Open() const {
  TMutexLock guard(lock_);
  return open_;
}

}  // namespace halvane
