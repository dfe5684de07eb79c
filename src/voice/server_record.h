#pragma once
// TServerRecord: the shared state of one virtual server, private to the
// voice library.
//
// Its TVoiceServer owns one record and creates and releases its working
// parts (packet buffer, UDP endpoint, player list, channel list). The
// listener thread reads and changes the players and channels under their
// locks; the voice server's snapshot, broadcast and kick take the same locks
// for the administration threads, which never see the record itself.
//
// Settings are held as an immutable snapshot behind a shared pointer: the
// listener takes the current snapshot once per event, and an administrator's
// change installs a new snapshot, so no thread ever sees a half-written
// string. Lock order: player list (TClientList::Lock), then channel list
// (the TChannels itself), then the database, then the packet buffer
// (innermost). The compiler checks that each guarded field is touched under
// its lock; the order, which annotations cannot express across objects, is
// kept by the only code that takes two of them: the listener's event
// (TEventContext) and TVoiceServer.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/login_throttle.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "players/client_object.h"
#include "protocol/reject_reason.h"
#include "transport/connection_key.h"
#include "voice/server_counters.h"
#include "voice/server_settings.h"

namespace halvane {

class TChannels;
class TCustomPacketBuffer;
class TFreeBase;
class TUdpEndpoint;

// The players of a server, in table order, with the lock that guards them
// and the numbering of their ids.
struct TClientList {
  TMutex Lock;
  std::vector<std::unique_ptr<TClientObject>> Items GUARDED_BY(Lock);

  int32_t NextPlayerId GUARDED_BY(Lock) = 1;
  // The connections left by refused logins, oldest first. A refused
  // connection only carries its reply and then waits to time out; beyond
  // kMaxRefusedLogins the oldest is removed at once, so that a flood of login
  // requests cannot grow the connection table without bound. Keys, not
  // player ids: most refusals carry player id 0. A connection leaves the
  // list when it ends.
  static constexpr size_t kMaxRefusedLogins = 256;
  std::deque<TConnectionKey> RefusedLogins GUARDED_BY(Lock);
  // Accepted logins that have not joined yet (TClientObject::Joined false)
  // count toward no limit of the server; beyond this many the oldest ends.
  static constexpr size_t kMaxPendingLogins = 64;

  size_t Count() EXCLUDES(Lock) {
    TMutexLock guard(Lock);
    return Items.size();
  }
};

struct TServerRecord {
  TServerRecord();
  ~TServerRecord();

  std::string ServerKey;  // ConfigName cut to 29: the key of accounts and channels

  // Working parts, created by the server's start and released by its stop.
  std::unique_ptr<TCustomPacketBuffer> PacketBuffer;
  std::unique_ptr<TUdpEndpoint> UDPEndpoint;
  std::unique_ptr<TClientList> Clients;
  std::unique_ptr<TChannels> Channels;

  TFreeBase* Database = nullptr;         // the process database; not owned
  const TClock* Clock = &SystemClock();  // time source of the packet buffer and handlers
  // Failed account logins by address and account; the host shares one among
  // all its servers, so that spreading guesses over servers gains nothing.
  std::shared_ptr<TLoginThrottle> Logins = std::make_shared<TLoginThrottle>();

  std::atomic<bool> LoginGate{false};  // never stored; nothing turns it on
  // Datagrams rejected, by reason: counted by the receive thread and the
  // listener (voice/rejects.h), read by the administration interfaces. Kept
  // across restarts.
  TRejectCounters Rejects;
  // Logins, voice and commands, counted by the listener (see TServerCounters).
  TServerCounters Counters;
  TDateTime StartTime = 0;

  std::shared_ptr<const TServerSettings> Settings() const;
  void SetSettings(TServerSettings settings);

 private:
  mutable TMutex settings_lock_;
  std::shared_ptr<const TServerSettings> settings_ GUARDED_BY(settings_lock_);
};

}  // namespace halvane
