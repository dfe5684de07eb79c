#pragma once
// TServerObject: one virtual voice server.
//
// It owns the server's shared record and the two worker threads, reads its
// settings from its own section of server.ini, and runs until Stop(). Start,
// Stop and SaveConfig run on whatever thread calls them (start-up, shutdown,
// administration threads); the server list serialises them.
// DatagramReceived runs on the UDP endpoint's receive thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/clock.h"
#include "voice/server_record.h"

namespace halvane {

class TFreeBase;
class TIniFile;
class TServerList;
class THVUDPListener;
class THVUDPSender;

// What a virtual server needs of the process around it.
struct THostContext {
  TServerList* Servers = nullptr;
  TFreeBase* Database = nullptr;
  std::string ConfigPath;  // server.ini
  std::string BoundToIp;   // empty: all addresses
  const TClock* Clock = &SystemClock();
};

// The welcome text of a server whose section has none.
inline constexpr const char* kDefaultWelcomeMessage =
    "[Welcome to Halvane Server - https://halvane.org]";

class TServerObject {
 public:
  explicit TServerObject(THostContext& host);
  ~TServerObject();  // stops a running server

  TServerObject(const TServerObject&) = delete;
  TServerObject& operator=(const TServerObject&) = delete;

  // Loads the settings of section `config_name` and starts serving on its UDP
  // port (`port` overrides it unless -1). With `ini` null the file at the
  // host's ConfigPath is read. Failures are logged and leave the server out
  // of the server list.
  void Start(const std::string& config_name, int port, TIniFile* ini);
  // Tells the players, drains their connections, ends the threads, closes the
  // endpoint and saves the channels. The object can be started again.
  void Stop();
  // Writes the 13 settings to the section; with `ini` null the file at the
  // host's ConfigPath is opened, written and flushed here.
  void SaveConfig(TIniFile* ini);
  void DatagramReceived(std::span<const uint8_t> data, const std::string& peer_ip,
                        uint16_t peer_port);
  size_t ClientCount();

  const std::string& ConfigName() const { return config_name_; }
  bool Running() const { return running_; }
  TServerRecord& Record() { return record_; }

 private:
  void ReleaseParts();
  void WriteSettings(TIniFile& ini);

  THostContext& host_;
  std::string config_name_;
  TServerRecord record_;
  std::unique_ptr<THVUDPListener> listener_;
  std::unique_ptr<THVUDPSender> sender_;
  bool running_ = false;
};

}  // namespace halvane
