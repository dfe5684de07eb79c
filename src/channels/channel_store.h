#pragma once
// TChannelStore: the registered channels of one server in the database, under
// "\Servers\<config name>\Channels\<i>" for store index i = 0, 1, 2, ...
//
// Values of a channel key: "Flags", "Codec", "Parent", "Order", "MaxUsers"
// (integers), "Name", "Topic", "Description", "Password" (strings), "Created"
// and "LastChanged" (date-times: when the channel was made, and when its
// stored values last changed) and the node "_UserAttribs_" with one string
// per UserAttribs line, named 0, 1, 2, ...
//
// "Parent" is -1 for a top-level channel and the store index of the parent for
// a subchannel. A registered subchannel whose parent is not stored (an
// unregistered parent) is stored as a top-level channel, "Parent" -1: it is
// registered, so it outlives a restart, and it cannot stay under a parent that
// does not.
//
// Every operation requires the database lock (DatabaseLock()), so that a
// whole load or save is one step for every other user of the database.

#include <cstdint>
#include <memory>
#include <string>

#include "channels/channel.h"
#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "persistence/free_base.h"

namespace halvane {

class TChannelStore {
 public:
  // `clock` gives "now" for the times below.
  TChannelStore(TFreeBase& database, std::string config_name, const TClock& clock);

  // The lock of the database, to be held across the operations below.
  TMutex& DatabaseLock() const RETURN_CAPABILITY(database_.Mutex()) { return database_.Mutex(); }

  // The channel stored at index i with UserAttribs up to the first missing or
  // empty line, or null when there is no channel key i. Missing values read
  // as their defaults (MaxUsers 2500, texts "***ERROR***", others 0); texts
  // are cut to their field size. The stored Parent is returned as it is: a
  // store index, not an id.
  std::unique_ptr<TChannel> ReadChannelRecord(uint32_t index) const REQUIRES(database_.Mutex());
  // Writes every value of `record` under key i, "Parent" as `stored_parent`.
  // A record without a Created time keeps the one the key holds (now when it
  // holds none); one without LastChanged is stamped now.
  void WriteChannelRecord(uint32_t index, const TChannel& record, int32_t stored_parent)
      REQUIRES(database_.Mutex());
  // Removes "\Servers\<config name>\Channels" with everything under it.
  void DeleteStoredChannels() REQUIRES(database_.Mutex());
  // The database's SaveSoon() for the change just made.
  void SaveSoon(TFBChange change) REQUIRES(database_.Mutex());

 private:
  std::string ChannelKey(uint32_t index) const;

  TFreeBase& database_;
  const std::string config_name_;
  const TClock& clock_;
};

}  // namespace halvane
