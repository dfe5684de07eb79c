#include "host/server_object.h"

#include <chrono>
#include <thread>

#include "channels/channels.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "host/server_list.h"
#include "logging/log.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"
#include "transport/udp_sender.h"
#include "voice/listener.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "SERVER";
// The bits of ServerType that a running server forces (4 set, 8 clear).
constexpr uint16_t kMemoryOnlyTypeBits = 4 | 8;

const char* const kCodecKeys[] = {"AllowCodecCelp51", "AllowCodecCelp63", "AllowCodecGSM148",
                                  "AllowCodecGSM164", "AllowCodecWindowsCELP52"};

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

}  // namespace

TServerObject::TServerObject(THostContext& host) : host_(host) {}

TServerObject::~TServerObject() {
  if (running_) Stop();
}

void TServerObject::Start(const std::string& config_name, int port, TIniFile* ini) {
  config_name_ = config_name;
  if (host_.Servers != nullptr && !host_.Servers->RegisterServer(this)) {
    Log(lmtError, lmdAll, kCategory, "unable to register server");
    return;
  }
  std::unique_ptr<TIniFile> own_ini;
  if (ini == nullptr) {
    own_ini = TIniFile::Open(host_.ConfigPath);
    if (!own_ini) {
      Log(lmtError, lmdAll, kCategory, "unable to open server config file : " + host_.ConfigPath);
      if (host_.Servers != nullptr) host_.Servers->UnregisterServer(this);
      return;
    }
    ini = own_ini.get();
  }

  record_.NextPlayerId = 1;
  record_.StartTime = NowDateTime();
  record_.ServerKey = CutTo(config_name, 29);
  record_.Database = host_.Database;
  record_.Clock = host_.Clock;
  record_.LoginGate = false;

  TServerSettings s;
  s.ServerWelcomeMessage = kDefaultWelcomeMessage;
  s.ServerUDPPort = port != -1 ? port : 8767;
  s.ServerPassword = record_.Settings()->ServerPassword;  // kept across restarts

  const std::string& section = config_name;
  s.ServerName = ini->ReadString(section, "ServerName", s.ServerName);
  s.ServerType = static_cast<uint16_t>(ini->ReadInteger(section, "ServerType", s.ServerType));
  stored_type_bits_ = static_cast<uint16_t>(s.ServerType & kMemoryOnlyTypeBits);
  s.ServerWelcomeMessage = ini->ReadString(section, "ServerWelcomeMessage", s.ServerWelcomeMessage);
  int64_t max_users = ini->ReadInteger(section, "ServerMaxUsers", s.ServerMaxUsers);
  if (max_users < 0 || max_users > 65535) {
    int64_t clamped = max_users < 0 ? 0 : 65535;
    LogFmt(lmtWarning, lmdAll, kCategory, "ServerMaxUsers %1 of %2 is out of range, using %3",
           {max_users, config_name, clamped});
    max_users = clamped;
  }
  s.ServerMaxUsers = static_cast<uint16_t>(max_users);
  s.ServerUDPPort =
      static_cast<int32_t>(ini->ReadInteger(section, "ServerUDPPort", s.ServerUDPPort));
  s.ServerPassword = ini->ReadString(section, "ServerPassword", s.ServerPassword);
  s.ServerFlags = static_cast<uint16_t>(ini->ReadInteger(section, "ServerFlags", s.ServerFlags));
  for (size_t codec = 0; codec < 5; ++codec) {
    s.AllowCodec[codec] = ini->ReadBool(section, kCodecKeys[codec], s.AllowCodec[codec]);
  }
  s.WebPost_LinkURL = ini->ReadString(section, "WebPost_LinkURL", s.WebPost_LinkURL);
  record_.SetSettings(s);

  LogFmt(lmtAll, lmdInfo, "server", "Starting server with port: %1", {s.ServerUDPPort});
  SaveConfig(ini);
  own_ini.reset();

  // In memory only: bit 4 always set, bit 8 always clear while running.
  s.ServerType = static_cast<uint16_t>((s.ServerType & ~kMemoryOnlyTypeBits) | 4);
  record_.SetSettings(s);

  record_.Clients = std::make_unique<TClientList>();
  record_.Channels = std::make_unique<TChannels>(config_name, host_.Database);
  record_.Channels->DefaultCodec = ChooseDefaultCodec(s);
  record_.PacketBuffer = std::make_unique<TCustomPacketBuffer>(true, *host_.Clock);
  record_.UDPEndpoint = std::make_unique<TUdpEndpoint>();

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
    if (host_.Servers != nullptr) host_.Servers->UnregisterServer(this);
    return;
  }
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
  } catch (const std::exception&) {
    Log(lmtError, lmdAll, kCategory,
        "TServerObject.Stop(" + config_name_ + ") Exception: " + "Exception");
  }
}

bool TServerObject::FinishStop(TDeadline deadline) {
  if (!running_) return !abandoned_;
  BeginStop();
  running_ = false;
  stopping_ = false;
  try {
    // The leave notices get at most 200 ms to be delivered and acknowledged.
    const auto drained = std::min(deadline, stop_begun_ + std::chrono::milliseconds(200));
    while (record_.PacketBuffer->ConnectionCount() > 0 &&
           std::chrono::steady_clock::now() < drained) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender_->RequestStop();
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
      channels.LockChannels();
      try {
        left_out = channels.SaveChannels();
        channels.ClearChannels();
      } catch (...) {
        channels.UnlockChannels();
        throw;
      }
      channels.UnlockChannels();
      for (const std::string& line : left_out) {
        LogFmt(lmtWarning, lmdImportant, kCategory, "TServerObject.Stop(%1): %2",
               {config_name_, line});
      }
    }
    ReleaseParts();
  } catch (const std::exception&) {
    Log(lmtError, lmdAll, kCategory,
        "TServerObject.Stop(" + config_name_ + ") Exception: " + "Exception");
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

void TServerObject::WriteSettings(TIniFile& ini) {
  auto s = record_.Settings();
  const std::string& section = config_name_;
  ini.WriteString(section, "ServerName", s->ServerName);
  // The file keeps the bits that are forced in memory as they were read.
  ini.WriteInteger(section, "ServerType",
                   (s->ServerType & ~kMemoryOnlyTypeBits) | stored_type_bits_);
  ini.WriteString(section, "ServerWelcomeMessage", s->ServerWelcomeMessage);
  ini.WriteInteger(section, "ServerMaxUsers", s->ServerMaxUsers);
  ini.WriteInteger(section, "ServerUDPPort", s->ServerUDPPort);
  ini.WriteString(section, "ServerPassword", s->ServerPassword);
  ini.WriteInteger(section, "ServerFlags", s->ServerFlags);
  for (size_t codec = 0; codec < 5; ++codec) {
    ini.WriteBool(section, kCodecKeys[codec], s->AllowCodec[codec]);
  }
  ini.WriteString(section, "WebPost_LinkURL", s->WebPost_LinkURL);
}

void TServerObject::DatagramReceived(std::span<const uint8_t> data, const std::string& peer_ip,
                                     uint16_t peer_port) {
  try {
    TCustomPacketBuffer* buffer = record_.PacketBuffer.get();
    if (buffer == nullptr || buffer->Terminated()) return;
    auto packet = std::make_unique<TPacket>(data);
    packet->SetPeer(peer_ip, peer_port);
    buffer->StoreReceivedPacket(std::move(packet));
  } catch (...) {
    // A rejected datagram is simply gone.
  }
}

size_t TServerObject::ClientCount() {
  return record_.Clients ? record_.Clients->Count() : 0;
}

}  // namespace halvane
