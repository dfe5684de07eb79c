/*
 * Implements TPacket's buffer and peer bookkeeping: writes grow the byte vector, reads stop at its
 * end, and every operation keeps the position within the size. Assign and Clone copy the cached
 * parsed peer address together with PeerIP, so the two always agree.
 */
#include "protocol/packet.h"

#include <algorithm>
#include <cstring>

namespace halvane {

void TPacket::SetSize(size_t size) {
  bytes_.resize(size, 0);
  // Cutting below the position moves the position to the new end, so bytes_.size() - position_ in
  // Read never goes below zero.
  if (position_ > size) position_ = size;
}

void TPacket::Write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (position_ + bytes.size() > bytes_.size()) bytes_.resize(position_ + bytes.size());
  std::memcpy(bytes_.data() + position_, bytes.data(), bytes.size());
  position_ += bytes.size();
}

size_t TPacket::Read(std::span<uint8_t> out) {
  // At the end of the buffer n is 0, so Read copies nothing and answers 0.
  size_t n = std::min(out.size(), bytes_.size() - position_);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

void TPacket::Assign(std::span<const uint8_t> bytes) {
  bytes_.assign(bytes.begin(), bytes.end());
  position_ = 0;
}

void TPacket::Assign(const TPacket& other) {
  // On self-assignment the bytes are kept as they are, but the position is still reset to 0.
  if (this != &other) bytes_ = other.bytes_;
  PeerIP = other.PeerIP;
  PeerPort = other.PeerPort;
  peer_address_ = other.peer_address_;
  peer_address_known_ = other.peer_address_known_;
  position_ = 0;
}

void TPacket::SetPeer(std::string_view ip, uint16_t port) {
  PeerIP.assign(ip);
  PeerPort = port;
  // Forgets any parsed address, so PeerAddress answers nullopt instead of the address of an
  // earlier peer.
  peer_address_known_ = false;
}

void TPacket::SetPeer(std::string_view ip, uint16_t port, uint32_t address) {
  PeerIP.assign(ip);
  PeerPort = port;
  peer_address_ = address;
  peer_address_known_ = true;
}

std::unique_ptr<TPacket> TPacket::Clone() const {
  auto copy = std::make_unique<TPacket>();
  copy->Assign(*this);
  return copy;
}

}  // namespace halvane
