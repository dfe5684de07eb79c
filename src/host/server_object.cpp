#include "host/server_object.h"

#include <chrono>
#include <thread>

#include "channels/channels.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "host/server_section.h"
#include "logging/log.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"
#include "transport/udp_sender.h"
#include "voice/listener.h"
#include "voice/rejects.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "SERVER";
// The bits of ServerType that a running server forces (4 set, 8 clear).
constexpr uint16_t kMemoryOnlyTypeBits = 4 | 8;

// The most preferred allowed codec: each allowed one in this order overrides
// the choice before it.
uint32_t ChooseDefaultCodec(const TServerSettings& s) {
  uint32_t codec = 0;
  for (uint16_t candidate :
       {kCodecCelp51, kCodecWindowsCELP52, kCodecCelp63, kCodecGSM148, kCodecGSM164}) {
    if (s.AllowCodec[candidate]) codec = candidate;
  }
  return codec;
}

// One line when the system gave the voice socket less than asked for: the
// operator raises the limit (see the README) and restarts.
void ReportSocketBuffers(const TUdpEndpoint& endpoint) {
  struct TSide {
    const char* what;
    bool capped;
    int bytes;
    const char* limit;
  };
  for (const TSide& side : {TSide{"receive", endpoint.ReceiveBufferCapped(),
                                  endpoint.ReceiveBufferBytes(), "net.core.rmem_max"},
                            TSide{"send", endpoint.SendBufferCapped(), endpoint.SendBufferBytes(),
                                  "net.core.wmem_max"}}) {
    if (!side.capped) continue;
    LogFmt(lmtWarning, lmdImportant, kCategory,
           "UDP port %1: the system capped the %2 buffer at %3 bytes of the %4 asked for; bursts "
           "may be dropped until %5 is raised",
           {endpoint.LocalPort(), side.what, side.bytes / 2, TServerObject::kSocketBufferRequest,
            side.limit});
  }
}

}  // namespace

TServerObject::TServerObject(THostContext& host) : host_(host) {}

TServerObject::~TServerObject() {
  if (running_) Stop();
}

void TServerObject::Start(const std::string& config_name, int port, TIniFile* ini) {
  config_name_ = config_name;
  std::unique_ptr<TIniFile> own_ini;
  if (ini == nullptr) {
    own_ini = TIniFile::Open(host_.ConfigPath);
    if (!own_ini) {
      Log(lmtError, lmdAll, kCategory, "unable to open server config file : " + host_.ConfigPath);
      return;
    }
    ini = own_ini.get();
  }

  record_.StartTime = NowDateTime();
  record_.ServerKey = CutTo(config_name, 29);
  record_.Database = host_.Database;
  record_.Clock = host_.Clock;
  record_.Logins = host_.VoiceLogins;
  record_.LoginGate = false;

  TServerSettings s;
  s.ServerWelcomeMessage = kDefaultWelcomeMessage;
  s.ServerUDPPort = port != -1 ? port : 8767;
  s.ServerPassword = record_.Settings()->ServerPassword;  // kept across restarts

  ReadServerSection(*ini, config_name, s);
  stored_type_bits_ = static_cast<uint16_t>(s.ServerType & kMemoryOnlyTypeBits);
  record_.SetSettings(s);

  LogFmt(lmtAll, lmdInfo, "server", "Starting server with port: %1", {s.ServerUDPPort});
  if (own_ini) {
    SaveConfig(ini);
    own_ini.reset();
  } else {
    // The caller's file: it writes the file once after starting all its
    // servers, instead of rewriting it whole for each of thousands.
    WriteSettings(*ini);
  }

  // In memory only: bit 4 always set, bit 8 always clear while running.
  s.ServerType = static_cast<uint16_t>((s.ServerType & ~kMemoryOnlyTypeBits) | 4);
  record_.SetSettings(s);

  record_.Clients = std::make_unique<TClientList>();
  record_.Channels = std::make_unique<TChannels>(config_name, host_.Database);
  record_.Channels->DefaultCodec = ChooseDefaultCodec(s);
  record_.PacketBuffer = std::make_unique<TCustomPacketBuffer>(true, *host_.Clock);
  record_.UDPEndpoint = std::make_unique<TUdpEndpoint>(host_.ReceivePool);
  record_.UDPEndpoint->SetReceiveBufferRequest(kSocketBufferRequest);
  record_.UDPEndpoint->SetSendBufferRequest(kSocketBufferRequest);

  listener_ = std::make_unique<THVUDPListener>(record_);
  listener_->Start();
  sender_ = std::make_unique<THVUDPSender>(*record_.PacketBuffer, *record_.UDPEndpoint);
  sender_->Start();

  bool opened =
      s.ServerUDPPort >= 0 && s.ServerUDPPort <= 65535 &&
      record_.UDPEndpoint->Open(host_.BoundToIp, static_cast<uint16_t>(s.ServerUDPPort),
                                [this](std::span<const uint8_t> data, const std::string& ip,
                                       uint16_t p) { DatagramReceived(data, ip, p); });
  if (!opened) {
    Log(lmtError, lmdAll, kCategory,
        "can not initialise udp communication with port " + std::to_string(s.ServerUDPPort));
    sender_->RequestStop();
    listener_->RequestStop();
    record_.PacketBuffer->Shutdown();
    ReleaseParts();
    return;
  }
  ReportSocketBuffers(*record_.UDPEndpoint);
  running_ = true;
}

void TServerObject::ReleaseParts() {
  if (sender_) sender_->Join();
  if (listener_) listener_->Join();
  sender_.reset();
  listener_.reset();
  record_.UDPEndpoint.reset();
  record_.PacketBuffer.reset();
  record_.Channels.reset();
  record_.Clients.reset();
}

bool TServerObject::Stop() {
  BeginStop();
  return FinishStop(std::chrono::steady_clock::now() + kStopWait);
}

void TServerObject::BeginStop() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  stop_begun_ = std::chrono::steady_clock::now();
  try {
    listener_->RequestStop();
    listener_->KickAllPlayers();
  } catch (const std::exception& e) {
    LogCause(lmtError, lmdAll, kCategory,
             "TServerObject.Stop(" + config_name_ + ") Exception: " + "Exception", e.what());
  }
}

void TServerObject::EndThreads(TDeadline deadline) {
  if (!running_ || threads_told_) return;
  BeginStop();
  threads_told_ = true;
  // The leave notices get at most 200 ms to be delivered and acknowledged.
  const auto drained = std::min(deadline, stop_begun_ + std::chrono::milliseconds(200));
  while (record_.PacketBuffer->ConnectionCount() > 0 &&
         std::chrono::steady_clock::now() < drained) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sender_->RequestStop();
  // Wakes both worker threads without waiting for them; FinishStop waits.
  record_.PacketBuffer->Shutdown(0);
  record_.UDPEndpoint->RequestClose();
}

bool TServerObject::FinishStop(TDeadline deadline) {
  if (!running_) return !abandoned_;
  BeginStop();
  try {
    EndThreads(deadline);
  } catch (const std::exception& e) {
    LogCause(lmtError, lmdAll, kCategory,
             "TServerObject.Stop(" + config_name_ + ") Exception: " + "Exception", e.what());
  }
  running_ = false;
  stopping_ = false;
  threads_told_ = false;
  try {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!record_.PacketBuffer->Shutdown(
            static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)))) {
      // Joining would block past the deadline, and freeing would pull the
      // record from under a running thread: leave everything as it is.
      abandoned_ = true;
      Log(lmtError, lmdAll, kCategory,
          "TServerObject.Stop(" + config_name_ +
              "): worker threads still running at the deadline, left to the process exit");
      return false;
    }
    sender_->Join();
    listener_->Join();
    // No datagram reaches the buffer once the endpoint is closed.
    record_.UDPEndpoint->Close();
    {
      TChannels& channels = *record_.Channels;
      std::vector<std::string> left_out;
      {
        TChannelsLock lock(channels);
        left_out = channels.SaveChannels();
        channels.ClearChannels();
      }
      for (const std::string& line : left_out) {
        LogFmt(lmtWarning, lmdImportant, kCategory, "TServerObject.Stop(%1): %2",
               {config_name_, line});
      }
    }
    ReleaseParts();
  } catch (const std::exception& e) {
    LogCause(lmtError, lmdAll, kCategory,
             "TServerObject.Stop(" + config_name_ + ") Exception: " + "Exception", e.what());
  }
  return true;
}

bool TServerObject::SaveConfig(TIniFile* ini) {
  std::unique_ptr<TIniFile> own_ini;
  if (ini == nullptr) {
    own_ini = TIniFile::Open(host_.ConfigPath);
    if (!own_ini) {
      Log(lmtError, lmdAll, kCategory, "unable to open server config file : " + host_.ConfigPath);
      return false;
    }
    ini = own_ini.get();
  }
  WriteSettings(*ini);
  if (!ini->Flush()) {
    Log(lmtError, lmdAll, kCategory, "unable to write server config file : " + ini->FileName());
    // The line above is the one operators know; this one says what to fix.
    LogFmt(lmtError, lmdAll, kCategory, "TServerObject.SaveConfig(%1): %2",
           {config_name_, ini->FlushError()});
    return false;
  }
  return true;
}

void TServerObject::KeepServerTypeAsSet() {
  stored_type_bits_ = static_cast<uint16_t>(record_.Settings()->ServerType & kMemoryOnlyTypeBits);
}

bool TServerObject::ApplySettings(const TServerSettings& next, bool type_as_set) {
  const std::shared_ptr<const TServerSettings> before = record_.Settings();
  const uint16_t before_bits = stored_type_bits_;
  record_.SetSettings(next);
  if (type_as_set) KeepServerTypeAsSet();
  if (SaveConfig(nullptr)) return true;
  // A change the file does not hold would be undone by the next restart:
  // it is not made at all.
  record_.SetSettings(*before);
  stored_type_bits_ = before_bits;
  return false;
}

void TServerObject::WriteSettings(TIniFile& ini) {
  // The file keeps the bits that are forced in memory as they were read.
  TServerSettings stored = *record_.Settings();
  stored.ServerType =
      static_cast<uint16_t>((stored.ServerType & ~kMemoryOnlyTypeBits) | stored_type_bits_);
  WriteServerSection(ini, config_name_, stored);
}

void TServerObject::DatagramReceived(std::span<const uint8_t> data, const std::string& peer_ip,
                                     uint16_t peer_port) {
  try {
    TCustomPacketBuffer* buffer = record_.PacketBuffer.get();
    if (buffer == nullptr || buffer->Terminated()) return;
    auto packet = std::make_unique<TPacket>(data);
    packet->SetPeer(peer_ip, peer_port);
    if (std::optional<TRejectReason> reason = buffer->StoreReceivedPacket(std::move(packet))) {
      CountRejected(record_, *reason, peer_ip, peer_port);
    }
  } catch (const std::exception& e) {
    // Not the peer's doing (no memory, say): the datagram is gone, the
    // receive thread goes on.
    LogFmt(lmtError, lmdAll, kCategory, "datagram from %1:%2 dropped: %3",
           {peer_ip, peer_port, e.what()});
  }
}

uint64_t TServerObject::ListenerTurns() const {
  return listener_ ? listener_->Turns() : 0;
}

size_t TServerObject::ClientCount() {
  return record_.Clients ? record_.Clients->Count() : 0;
}

}  // namespace halvane
