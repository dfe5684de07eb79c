#pragma once
// THVUDPSender: the thread that takes packets from a packet buffer and puts
// them on the wire.
//
// Loop: until a stop was requested and the buffer is terminated, take the
// packets that are due (GetPacketsToSend blocks while there are none; up to
// kBatch at a time, in the buffer's rotation), send them to their
// PeerIP/PeerPort in one batch and give them back to the buffer for reuse;
// then send what the buffer still gives, and call the buffer's ThreadDone(0)
// as the last act. A failed send is counted and the packet dropped; the
// thread goes on.
//
// The owner calls Start once, RequestStop and the buffer's Shutdown to end
// it, and Join (the destructor requests a stop and joins; the buffer must be
// shut down by then or the join waits for it). FailedSends and SentPackets
// may be read from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

#include "protocol/packet.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"

namespace halvane {

class THVUDPSender {
 public:
  static constexpr size_t kBatch = TUdpEndpoint::kSendBatch;

  // Puts one packet on the wire; false when it could not.
  using TSendFunction = std::function<bool(const TPacket& packet)>;
  // Puts a batch on the wire in order; answers how many went out.
  using TBatchSendFunction = std::function<size_t(std::span<const PacketPtr> packets)>;

  // Sends through `endpoint`, a batch per system call. Both must outlive
  // the thread.
  THVUDPSender(TCustomPacketBuffer& buffer, TUdpEndpoint& endpoint);
  // Sends through `send`, one packet per call (a client's own socket, a
  // test's sink).
  THVUDPSender(TCustomPacketBuffer& buffer, TSendFunction send);
  THVUDPSender(TCustomPacketBuffer& buffer, TBatchSendFunction send);
  ~THVUDPSender();

  THVUDPSender(const THVUDPSender&) = delete;
  THVUDPSender& operator=(const THVUDPSender&) = delete;

  void Start();
  void RequestStop() { stop_.store(true, std::memory_order_release); }
  void Join();

  uint64_t FailedSends() const { return failed_.load(std::memory_order_relaxed); }
  uint64_t SentPackets() const { return sent_.load(std::memory_order_relaxed); }

 private:
  void Run();
  void SendBatch(std::span<const PacketPtr> packets);

  TCustomPacketBuffer& buffer_;
  TBatchSendFunction send_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> sent_{0};
};

}  // namespace halvane
