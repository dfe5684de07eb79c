#pragma once
// TChannels: the channel tree of one virtual server (top-level channels and
// their subchannels), with its default channel and the stored per-family
// channel privileges of registered players.
//
// Guarantees of AddChannel for the record it adds: a subchannel's parent is a
// top-level channel with kChannelSubChannels; a subchannel has no
// kChannelSubChannels, no password and its parent's codec, and is registered
// when its parent is; kChannelHasPassword is set exactly when Password is not
// empty; no other channel under the same parent has its name (ignoring case),
// and a top-level name is used by no other channel at all; at most one
// channel holds kChannelDefault. Ids are never reused.
//
// Thread safety: the list is its own lock (a capability for clang's
// -Wthread-safety). LockChannels()/UnlockChannels(), or a TChannelsLock,
// take and release it; every other operation REQUIRES it and takes no lock
// itself. The list, the records, ChangedIds(), the id counter and the copy
// of what was last stored are guarded by it. IsLocked() and ConfigName()
// may be called from any thread. DefaultCodec is set before the list is
// shared. LoadChannels(), SaveChannels() and StoreChanges() also take the
// database's lock, inside the channel lock. Whoever needs the server's
// player list too takes that first.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "channels/channel.h"
#include "common/clock.h"
#include "common/thread_annotations.h"
#include "protocol/codes.h"

namespace halvane {

class TFreeBase;

class CAPABILITY("channel list") TChannels {
 public:
  // `config_name` is the server's key in the database; `database` may be null,
  // and then LoadChannels()/SaveChannels() neither read nor write anything.
  // `clock` dates new and changed channels; it must outlive the list.
  TChannels(std::string config_name, TFreeBase* database, const TClock& clock = SystemClock());
  TChannels(const TChannels&) = delete;
  TChannels& operator=(const TChannels&) = delete;

  void LockChannels() ACQUIRE();
  void UnlockChannels() RELEASE();
  bool IsLocked() const;

  TChannel* FindChannel(uint32_t id) REQUIRES(this);
  const TChannel* FindChannel(uint32_t id) const REQUIRES(this);
  // The first channel in list order with that name (ignoring case) under
  // `parent`; a parent of -1 matches any parent.
  TChannel* FindChannelByName(std::string_view name, int32_t parent) REQUIRES(this);
  const TChannel* FindChannelByName(std::string_view name, int32_t parent) const REQUIRES(this);
  // Id of the first channel in list order with kChannelDefault; -1 if none.
  int64_t DefaultChannelId() const REQUIRES(this);
  // Whether renaming `channel` to `name` would break the name rule that
  // AddChannel keeps: another channel under the same parent has the name
  // (ignoring case), or, for a top-level channel, any other channel has it.
  // A rename that broke it would leave a stored tree that does not load whole.
  bool NameTakenFor(const TChannel& channel, std::string_view name) const REQUIRES(this);

  // Takes the record and answers its new Id, or refuses it with the voice
  // protocol's error code (proto::kErr..., tested in this order) -120 a subchannel with a password,
  // -114 name taken, -103 no parent, -122 the parent is a subchannel, -115 the parent allows no
  // subchannels; a refused record is freed. A new default channel takes
  // kChannelDefault from the old one, whose id is then in ChangedIds().
  // Created and LastChanged become now unless the record has them already
  // (a stored channel being loaded).
  int32_t AddChannel(std::unique_ptr<TChannel> record) REQUIRES(this);
  // 0, -102 no such channel, or -117 when the channel or one of its
  // subchannels is the default channel. A top-level channel goes with its
  // subchannels; ChangedIds() lists the removed ids: the subchannels from the
  // end of the list to its start, then the channel itself.
  int32_t DeleteChannel(uint32_t id) REQUIRES(this);
  // "Default" with DefaultCodec, MaxUsers 32000 and only kChannelDefault.
  void CreateDefaultChannel() REQUIRES(this);
  // Adds the stored channels (store index i becomes Id i while every record is
  // accepted); without any, creates the default channel.
  void LoadChannels() REQUIRES(this);
  // Replaces the stored channels by the registered ones, in SortedChannels()
  // order; an empty list leaves the store untouched. A record that the load
  // would refuse where it stands in that order (its name taken by an earlier
  // record, a subchannel with a password or under a parent without
  // kChannelSubChannels) is not written, so that store index i is the Id
  // the i-th record gets back and every stored Parent is the index of a
  // stored record. Answers one line per record left out, for the caller to
  // log once the channel lock is released.
  std::vector<std::string> SaveChannels() REQUIRES(this);
  // Keeps the store in step with the tree while the server runs: when a
  // registered channel was created, deleted or changed (or a stored
  // privilege) since the store was last written or loaded, SaveChannels()
  // and a request to the database to save soon (TFreeBase::SaveSoon: the
  // database's writer thread does the disk work, not the caller). Nothing
  // when no registered channel changed. Answers SaveChannels()'s lines.
  std::vector<std::string> StoreChanges() REQUIRES(this);
  void ClearChannels() REQUIRES(this);

  // Every top-level channel followed by its subchannels; top-level channels,
  // and the subchannels of each, ordered by name ignoring case (equal names
  // keep list order). Subchannels of a missing or non-top-level parent are
  // left out.
  std::vector<TChannel*> SortedChannels() const REQUIRES(this);

  // The channel family's stored privileges of a player: the "login=value"
  // line (login compared ignoring case) of the channel, or of its parent for a
  // subchannel. 0 when there is none or no such channel.
  uint16_t GetUserPrivileges(uint32_t channel_id, std::string_view login_name) const REQUIRES(this);
  // Sets (replaces or appends) that line; nothing for a missing channel.
  void SetUserPrivileges(uint32_t channel_id, std::string_view login_name, uint16_t privileges)
      REQUIRES(this);

  // Decimal ids: the former default channel after AddChannel, the removed
  // channels after DeleteChannel; ClearChannels() empties it.
  const std::vector<std::string>& ChangedIds() const REQUIRES(this) { return changed_ids_; }
  // The records in insertion order.
  const std::vector<std::unique_ptr<TChannel>>& List() const REQUIRES(this) { return list_; }

  uint32_t DefaultCodec = 0;
  const std::string& ConfigName() const { return config_name_; }

 private:
  // Whether the registered records among `records` (SortedChannels() order)
  // are what the store holds, as far as it is known.
  bool StoreHolds(const std::vector<TChannel*>& records) const REQUIRES(this);
  // The channel whose UserAttribs hold the family's privileges.
  const TChannel* FamilyHead(uint32_t channel_id) const REQUIRES(this);

  const std::string config_name_;
  TFreeBase* const database_;
  const TClock& clock_;
  std::mutex mutex_;  // the lock that this object stands for
  std::atomic<bool> locked_{false};
  int32_t next_id_ GUARDED_BY(this) = 0;
  std::vector<std::unique_ptr<TChannel>> list_ GUARDED_BY(this);
  std::vector<std::string> changed_ids_ GUARDED_BY(this);
  // The registered channels, in SortedChannels() order, as last stored or
  // loaded; what StoreChanges() compares the tree with.
  std::vector<TChannel> stored_ GUARDED_BY(this);
  bool stored_known_ GUARDED_BY(this) = false;
};

// Holds a channel list's lock for a scope.
class SCOPED_CAPABILITY TChannelsLock {
 public:
  explicit TChannelsLock(TChannels& channels) ACQUIRE(channels) : channels_(channels) {
    channels_.LockChannels();
  }
  ~TChannelsLock() RELEASE() { channels_.UnlockChannels(); }
  TChannelsLock(const TChannelsLock&) = delete;
  TChannelsLock& operator=(const TChannelsLock&) = delete;

 private:
  TChannels& channels_;
};

}  // namespace halvane
