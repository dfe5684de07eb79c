#include "transport/udp_sender.h"

#include <vector>

namespace halvane {

THVUDPSender::THVUDPSender(TCustomPacketBuffer& buffer, TUdpEndpoint& endpoint)
    : THVUDPSender(buffer, TBatchSendFunction([&endpoint](std::span<const PacketPtr> packets) {
                     return endpoint.SendPackets(packets);
                   })) {}

THVUDPSender::THVUDPSender(TCustomPacketBuffer& buffer, TSendFunction send)
    : THVUDPSender(buffer,
                   TBatchSendFunction([send = std::move(send)](std::span<const PacketPtr> packets) {
                     size_t sent = 0;
                     for (const PacketPtr& packet : packets) {
                       try {
                         if (send && send(*packet)) ++sent;
                       } catch (...) {
                         // The sender thread's outer edge (one packet): a
                         // failing send never ends the thread; the packet
                         // counts as failed.
                       }
                     }
                     return sent;
                   })) {}

THVUDPSender::THVUDPSender(TCustomPacketBuffer& buffer, TBatchSendFunction send)
    : buffer_(buffer), send_(std::move(send)) {}

THVUDPSender::~THVUDPSender() {
  RequestStop();
  Join();
}

void THVUDPSender::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void THVUDPSender::Join() {
  if (thread_.joinable()) thread_.join();
}

void THVUDPSender::SendBatch(std::span<const PacketPtr> packets) {
  size_t ok = 0;
  try {
    ok = send_ ? send_(packets) : 0;
  } catch (...) {
    // The sender thread's outer edge (one batch): a failing send never ends
    // the thread; the whole batch counts as failed.
    ok = 0;
  }
  if (ok > packets.size()) ok = packets.size();
  sent_.fetch_add(ok, std::memory_order_relaxed);
  failed_.fetch_add(packets.size() - ok, std::memory_order_relaxed);
}

void THVUDPSender::Run() {
  std::vector<PacketPtr> batch;
  batch.reserve(kBatch);
  while (!(stop_.load(std::memory_order_acquire) && buffer_.Terminated())) {
    if (!buffer_.GetPacketsToSend(batch, kBatch)) break;
    SendBatch(batch);
  }
  while (buffer_.GetPacketsToSend(batch, kBatch)) SendBatch(batch);
  buffer_.ThreadDone(TCustomPacketBuffer::kSenderThread);
}

}  // namespace halvane
