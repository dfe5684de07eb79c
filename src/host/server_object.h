#pragma once
// TServerObject: one virtual voice server.
//
// It owns the server's shared record and the two worker threads, reads its
// settings from its own section of server.ini, and runs until Stop(). Start,
// Stop and SaveConfig run on whatever thread calls them (start-up, shutdown,
// administration threads); the server list serialises them under its lock,
// and the object never calls back into the list (the list registers it once
// Start has succeeded). DatagramReceived runs on the UDP endpoint's receive
// thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/clock.h"
#include "voice/server_record.h"

namespace halvane {

class TFreeBase;
class TIniFile;
class TReceivePool;
class THVUDPListener;
class THVUDPSender;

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
  using TDeadline = std::chrono::steady_clock::time_point;
  // How long a stop may wait for the worker threads to end.
  static constexpr std::chrono::seconds kStopWait{5};

  // BeginStop, then FinishStop with a deadline kStopWait away. Answers
  // whether the threads ended (see FinishStop).
  bool Stop();
  // The first half of a stop: the threads are asked to end and every player
  // is sent its leave notice. Several servers stopped together begin first,
  // so that their notices drain at the same time.
  void BeginStop();
  // The second half: the notices get until 200 ms after BeginStop to be
  // acknowledged, then the threads end, the endpoint closes and the channels
  // are saved; the object can be started again. A worker thread that has not
  // ended by `deadline` is logged and left running: nothing it uses is freed
  // or saved, the object is Abandoned() and its owner must leave it to the
  // process exit. Answers false then.
  bool FinishStop(TDeadline deadline);
  // The part of FinishStop that does not wait for the threads: after the
  // notices' drain, both worker threads and the endpoint's receive thread
  // are told to end. Stopping many servers tells them all first, so their
  // threads end together instead of one server after the other.
  void EndThreads(TDeadline deadline);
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
  void DatagramReceived(std::span<const uint8_t> data, const std::string& peer_ip,
                        uint16_t peer_port);
  size_t ClientCount();
  // How often the voice listener has come round (THVUDPListener::Turns);
  // 0 while it has not yet served. Called under the server list's lock.
  uint64_t ListenerTurns() const;

  const std::string& ConfigName() const { return config_name_; }
  bool Running() const { return running_; }
  bool Abandoned() const { return abandoned_; }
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
  bool stopping_ = false;      // between BeginStop and FinishStop
  bool threads_told_ = false;  // EndThreads ran for this stop
  bool abandoned_ = false;
  uint16_t stored_type_bits_ = 0;  // bits 4 and 8 of ServerType as read from the file
  TDeadline stop_begun_{};
};

}  // namespace halvane
