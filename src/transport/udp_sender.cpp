#include "transport/udp_sender.h"

namespace halvane {

THVUDPSender::THVUDPSender(TCustomPacketBuffer& buffer, TUdpEndpoint& endpoint)
    : THVUDPSender(buffer, [&endpoint](const TPacket& packet) {
        return endpoint.SendTo(packet.Bytes(), packet.PeerIP, packet.PeerPort);
      }) {}

THVUDPSender::THVUDPSender(TCustomPacketBuffer& buffer, TSendFunction send)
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

void THVUDPSender::SendOne(PacketPtr packet) {
  bool ok = false;
  try {
    ok = send_ && send_(*packet);
  } catch (...) {
    ok = false;  // a failing send never ends the thread
  }
  (ok ? sent_ : failed_).fetch_add(1, std::memory_order_relaxed);
}

void THVUDPSender::Run() {
  while (!(stop_.load(std::memory_order_acquire) && buffer_.Terminated())) {
    PacketPtr packet = buffer_.GetPacketToSend();
    if (!packet) break;
    SendOne(std::move(packet));
  }
  while (PacketPtr packet = buffer_.GetPacketToSend()) SendOne(std::move(packet));
  buffer_.ThreadDone(TCustomPacketBuffer::kSenderThread);
}

}  // namespace halvane
