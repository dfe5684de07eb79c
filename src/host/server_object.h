#pragma once
// TServerObject: one virtual server as the host keeps it.
//
// It owns the server's voice side (TVoiceServer: the record, the threads,
// the socket) and its section of server.ini: it reads the settings at the
// start, writes them back, and runs the voice side until Stop(). Start,
// Stop and SaveConfig run on whatever thread calls them (start-up, shutdown,
// administration threads); the server list serialises them under its lock,
// and the object never calls back into the list (the list registers it once
// Start has succeeded).

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/clock.h"
#include "voice/voice_server.h"

namespace halvane {

class TFreeBase;
class TIniFile;
class TReceivePool;

// What a virtual server needs of the process around it.
struct THostContext {
  TFreeBase* Database = nullptr;
  std::string ConfigPath;  // server.ini
  std::string BoundToIp;   // empty: all addresses
  const TClock* Clock = &SystemClock();
  // The voice ports' failed logins, shared by every server of the host.
  std::shared_ptr<TLoginThrottle> VoiceLogins = std::make_shared<TLoginThrottle>();
  // Threads that receive for every server's socket; null: each server's
  // endpoint receives on a thread of its own.
  TReceivePool* ReceivePool = nullptr;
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
  // host's ConfigPath is read. Failures are logged and leave the server not
  // Running(), so that the server list does not list it.
  void Start(const std::string& config_name, int port, TIniFile* ini);
  using TDeadline = TVoiceServer::TDeadline;
  // How long a stop may wait for the worker threads to end.
  static constexpr std::chrono::seconds kStopWait{5};

  // BeginStop, then FinishStop with a deadline kStopWait away. Answers
  // whether the threads ended (see FinishStop).
  bool Stop();
  // The three steps of a stop (TVoiceServer): several servers stopped
  // together take each step for all of them before the next, so that their
  // notices drain and their threads end at the same time.
  void BeginStop() { voice_.BeginStop(); }
  void EndThreads(TDeadline deadline) { voice_.EndThreads(deadline); }
  bool FinishStop(TDeadline deadline) { return voice_.FinishStop(deadline); }
  // Writes the 13 settings to the section; with `ini` null the file at the
  // host's ConfigPath is opened, written and flushed here. Answers whether
  // the file was written (a failure is logged).
  bool SaveConfig(TIniFile* ini);
  // The web administration sets the server type whole (5 or 6): the file
  // then keeps the value as set, not the bits 4 and 8 read at the start.
  void KeepServerTypeAsSet();
  // Makes `next` the settings and writes them to server.ini (see
  // SaveConfig); with `type_as_set` as KeepServerTypeAsSet. When the file
  // cannot be written everything is as before the call and the answer is
  // false. Called under the server list's lock (ChangeServerSettings).
  bool ApplySettings(const TServerSettings& next, bool type_as_set);

  const std::string& ConfigName() const { return config_name_; }
  bool Running() const { return voice_.Running(); }
  bool Abandoned() const { return voice_.Abandoned(); }
  // The server's voice side: what the operator surfaces read and change.
  TVoiceServer& Voice() { return voice_; }
  const TVoiceServer& Voice() const { return voice_; }

 private:
  void WriteSettings(TIniFile& ini);

  THostContext& host_;
  std::string config_name_;
  TVoiceServer voice_;
  uint16_t stored_type_bits_ = 0;  // bits 4 and 8 of ServerType as read from the file
};

}  // namespace halvane
