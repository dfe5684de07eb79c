#include "host/server_object.h"

#include <chrono>

#include "common/ini_file.h"
#include "host/server_section.h"
#include "logging/log.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "SERVER";
// The bits of ServerType that a running server forces (4 set, 8 clear).
constexpr uint16_t kMemoryOnlyTypeBits = 4 | 8;

TVoiceServerContext VoiceContext(const THostContext& host) {
  TVoiceServerContext context;
  context.Database = host.Database;
  context.Clock = host.Clock;
  context.Logins = host.VoiceLogins;
  context.ReceivePool = host.ReceivePool;
  context.BoundToIp = host.BoundToIp;
  return context;
}

}  // namespace

TServerObject::TServerObject(THostContext& host) : host_(host), voice_(VoiceContext(host)) {}

TServerObject::~TServerObject() {
  if (Running()) Stop();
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

  TServerSettings s;
  s.ServerWelcomeMessage = kDefaultWelcomeMessage;
  s.ServerUDPPort = port != -1 ? port : 8767;
  s.ServerPassword = voice_.Settings()->ServerPassword;  // kept across restarts

  ReadServerSection(*ini, config_name, s);
  stored_type_bits_ = static_cast<uint16_t>(s.ServerType & kMemoryOnlyTypeBits);
  voice_.SetSettings(s);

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
  voice_.Start(config_name, s);
}

bool TServerObject::Stop() {
  BeginStop();
  return FinishStop(std::chrono::steady_clock::now() + kStopWait);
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
  stored_type_bits_ = static_cast<uint16_t>(voice_.Settings()->ServerType & kMemoryOnlyTypeBits);
}

bool TServerObject::ApplySettings(const TServerSettings& next, bool type_as_set) {
  const uint16_t before_bits = stored_type_bits_;
  return voice_.ChangeSettings(next, [&] {
    if (type_as_set) KeepServerTypeAsSet();
    if (SaveConfig(nullptr)) return true;
    stored_type_bits_ = before_bits;
    return false;
  });
}

void TServerObject::WriteSettings(TIniFile& ini) {
  // The file keeps the bits that are forced in memory as they were read.
  TServerSettings stored = *voice_.Settings();
  stored.ServerType =
      static_cast<uint16_t>((stored.ServerType & ~kMemoryOnlyTypeBits) | stored_type_bits_);
  WriteServerSection(ini, config_name_, stored);
}

}  // namespace halvane
