#pragma once
// TPacket: one datagram in memory.
//
// A growable byte buffer with a read/write position, plus the address of the
// peer (the sender of a received packet, the destination of an outgoing one).
// A packet has exactly one owner at a time; code hands packets around as
// std::unique_ptr<TPacket>. Not thread-safe: only its owner touches it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

class TPacket {
 public:
  TPacket() = default;
  // A packet holding exactly these bytes, position 0.
  explicit TPacket(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // A zero-filled packet of `size` bytes, position 0.
  explicit TPacket(size_t size) : bytes_(size, 0) {}

  // Written through SetPeer and Assign only, so that the parsed form kept
  // beside it never disagrees with it.
  std::string PeerIP;  // dotted IPv4 address
  uint16_t PeerPort = 0;

  uint8_t* Data() { return bytes_.data(); }
  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  std::span<uint8_t> Bytes() { return bytes_; }

  // Grows with zero bytes or cuts; the position is kept within the new size.
  void SetSize(size_t size);
  size_t Position() const { return position_; }
  void Seek(size_t position) { position_ = position > bytes_.size() ? bytes_.size() : position; }

  // Writes at the position, growing the buffer as needed, and advances.
  void Write(std::span<const uint8_t> bytes);
  // Reads up to `out.size()` bytes from the position; answers how many.
  size_t Read(std::span<uint8_t> out);

  // Replaces the contents by a copy of `bytes`, position 0.
  void Assign(std::span<const uint8_t> bytes);
  // Becomes a copy of `other`: the same bytes, the same peer, position 0.
  void Assign(const TPacket& other);
  void SetPeer(std::string_view ip, uint16_t port);
  // The same with PeerIP already parsed: `address` is its IPv4 address in
  // network byte order, which the socket then takes as it is instead of
  // parsing the text again for every datagram.
  void SetPeer(std::string_view ip, uint16_t port, uint32_t address);
  // PeerIP's parsed form, when the last SetPeer was given one.
  std::optional<uint32_t> PeerAddress() const {
    return peer_address_known_ ? std::optional<uint32_t>(peer_address_) : std::nullopt;
  }

  std::unique_ptr<TPacket> Clone() const;

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  uint32_t peer_address_ = 0;
  bool peer_address_known_ = false;
};

using PacketPtr = std::unique_ptr<TPacket>;

}  // namespace halvane
