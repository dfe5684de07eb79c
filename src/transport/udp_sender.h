#pragma once
// THVUDPSender: the thread that takes packets from a packet buffer and puts
// them on the wire.
//
// Loop: until a stop was requested and the buffer is terminated, take the
// next packet (GetPacketToSend blocks while there is none), send it to its
// PeerIP/PeerPort and destroy it; then send what the buffer still gives, and
// call the buffer's ThreadDone(0) as the last act. A failed send is counted
// and the packet destroyed; the thread goes on.
//
// The owner calls Start once, RequestStop and the buffer's Shutdown to end
// it, and Join (the destructor requests a stop and joins; the buffer must be
// shut down by then or the join waits for it). FailedSends and SentPackets
// may be read from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "protocol/packet.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"

namespace halvane {

class THVUDPSender {
 public:
  // Puts one packet on the wire; false when it could not.
  using TSendFunction = std::function<bool(const TPacket& packet)>;

  // Sends through `endpoint`. Both must outlive the thread.
  THVUDPSender(TCustomPacketBuffer& buffer, TUdpEndpoint& endpoint);
  // Sends through `send` (a client's own socket, a test's sink).
  THVUDPSender(TCustomPacketBuffer& buffer, TSendFunction send);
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
  void SendOne(PacketPtr packet);

  TCustomPacketBuffer& buffer_;
  TSendFunction send_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> sent_{0};
};

}  // namespace halvane
