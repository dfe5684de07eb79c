#include "channels/channel_store.h"

#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "channels/channels.h"
#include "persistence/free_base.h"

namespace halvane {

namespace {

constexpr char kErrorText[] = "***ERROR***";

// One row per stored value of a channel key: its name and how it is read
// (with the default a missing value reads as) and written. Reading and
// writing both walk this table, so they cannot disagree on a field.
struct TChannelField {
  const char* Name;
  void (*Read)(TFreeBase& db, const std::string& path, TChannel& channel);
  void (*Write)(TFreeBase& db, const std::string& path, const TChannel& channel);
};

template <auto Member, int32_t Default>
constexpr TChannelField IntegerField(const char* name) {
  return {name,
          [](TFreeBase& db, const std::string& path, TChannel& channel) REQUIRES(db.Mutex()) {
            using T = std::remove_reference_t<decltype(channel.*Member)>;
            channel.*Member = static_cast<T>(db.ReadIntegerLocked(path, Default));
          },
          [](TFreeBase& db, const std::string& path, const TChannel& channel) REQUIRES(db.Mutex()) {
            db.WriteIntegerLocked(path, static_cast<int32_t>(channel.*Member));
          }};
}

template <auto Member, const char* Default>
constexpr TChannelField TextField(const char* name) {
  return {name,
          [](TFreeBase& db, const std::string& path, TChannel& channel)
              REQUIRES(db.Mutex()) { channel.*Member = db.ReadStringLocked(path, Default); },
          [](TFreeBase& db, const std::string& path, const TChannel& channel)
              REQUIRES(db.Mutex()) { db.WriteStringLocked(path, (channel.*Member).str()); }};
}

template <auto Member>
constexpr TChannelField TimeField(const char* name) {
  return {name,
          [](TFreeBase& db, const std::string& path, TChannel& channel)
              REQUIRES(db.Mutex()) { channel.*Member = db.ReadFloatLocked(path, 0); },
          [](TFreeBase& db, const std::string& path, const TChannel& channel)
              REQUIRES(db.Mutex()) { db.WriteFloatLocked(path, channel.*Member); }};
}

constexpr char kNoText[] = "";

constexpr TChannelField kChannelFields[] = {
    IntegerField<&TChannel::Flags, 0>("Flags"),
    IntegerField<&TChannel::Codec, 0>("Codec"),
    IntegerField<&TChannel::Parent, 0>("Parent"),
    IntegerField<&TChannel::Order, 0>("Order"),
    IntegerField<&TChannel::MaxUsers, 2500>("MaxUsers"),
    TextField<&TChannel::Name, kErrorText>("Name"),
    TextField<&TChannel::Topic, kErrorText>("Topic"),
    TextField<&TChannel::Description, kErrorText>("Description"),
    TextField<&TChannel::Password, kNoText>("Password"),
    TimeField<&TChannel::Created>("Created"),
    TimeField<&TChannel::LastChanged>("LastChanged"),
};

// Whether a save would store `a` exactly as `b` (the stored times are the
// save's own, so they do not count).
bool SameStored(const TChannel& a, const TChannel& b) {
  return a.Id == b.Id && a.Flags == b.Flags && a.Codec == b.Codec && a.Parent == b.Parent &&
         a.Order == b.Order && a.MaxUsers == b.MaxUsers && a.Name == b.Name && a.Topic == b.Topic &&
         a.Description == b.Description && a.Password == b.Password &&
         a.UserAttribs == b.UserAttribs;
}

// The registered records of `sorted`, in its order.
std::vector<TChannel> RegisteredChannels(const std::vector<TChannel*>& sorted) {
  std::vector<TChannel> registered;
  for (const TChannel* record : sorted) {
    if (!(record->Flags & kChannelUnregistered)) registered.push_back(*record);
  }
  return registered;
}

}  // namespace

TChannelStore::TChannelStore(TFreeBase& database, std::string config_name, const TClock& clock)
    : database_(database), config_name_(std::move(config_name)), clock_(clock) {}

std::string TChannelStore::ChannelKey(uint32_t index) const {
  return "\\Servers\\" + config_name_ + "\\Channels\\" + std::to_string(index);
}

std::unique_ptr<TChannel> TChannelStore::ReadChannelRecord(uint32_t index) const {
  const std::string key = ChannelKey(index);
  if (!database_.FindEntry(key, TFBEntryType::Node)) return nullptr;
  const std::string prefix = key + "\\";

  auto record = std::make_unique<TChannel>();
  for (const TChannelField& field : kChannelFields)
    field.Read(database_, prefix + field.Name, *record);
  for (uint32_t j = 0;; ++j) {
    std::string line =
        database_.ReadStringLocked(prefix + "_UserAttribs_\\" + std::to_string(j), "");
    if (line.empty()) break;
    record->UserAttribs.push_back(std::move(line));
  }
  return record;
}

void TChannelStore::WriteChannelRecord(uint32_t index, const TChannel& record,
                                       int32_t stored_parent) {
  const std::string prefix = ChannelKey(index) + "\\";
  TChannel stored = record;
  stored.Parent = stored_parent;
  if (stored.Created == 0) stored.Created = database_.ReadFloatLocked(prefix + "Created", 0);
  if (stored.Created == 0) stored.Created = clock_.WallDateTime();
  if (stored.LastChanged == 0) stored.LastChanged = clock_.WallDateTime();
  for (const TChannelField& field : kChannelFields)
    field.Write(database_, prefix + field.Name, stored);
  for (size_t j = 0; j < record.UserAttribs.size(); ++j) {
    database_.WriteStringLocked(prefix + "_UserAttribs_\\" + std::to_string(j),
                                record.UserAttribs[j]);
  }
}

void TChannelStore::SaveSoon(TFBChange change) {
  database_.SaveSoonLocked(change);
}

void TChannelStore::DeleteStoredChannels() {
  TFBEntry* channels =
      database_.FindEntry("\\Servers\\" + config_name_ + "\\Channels", TFBEntryType::Node);
  if (channels) database_.DeleteEntry(channels);
}

void TChannels::LoadChannels() {
  if (database_) {
    TChannelStore store(*database_, config_name_, clock_);
    TMutexLock lock(store.DatabaseLock());
    // Stored parents are store indices. Records that AddChannel refuses shift
    // the ids of the later ones, so parents are translated to the ids that
    // their records actually got; a subchannel whose parent was refused (or
    // whose parent index is not an earlier record) becomes top-level.
    std::vector<int32_t> ids;
    for (uint32_t i = 0;; ++i) {
      std::unique_ptr<TChannel> record = store.ReadChannelRecord(i);
      if (!record) break;
      int32_t parent = record->Parent;
      if (parent != -1) {
        bool known = parent >= 0 && static_cast<uint32_t>(parent) < i;
        record->Parent = known ? ids[static_cast<size_t>(parent)] : -1;
        if (record->Parent < 0) record->Parent = -1;
      }
      int32_t id = AddChannel(std::move(record));
      ids.push_back(id >= 0 ? id : -1);
    }
  }
  if (list_.empty()) CreateDefaultChannel();
  // What was just read is what the store holds: the first change writes.
  stored_ = RegisteredChannels(SortedChannels());
  stored_known_ = true;
}

namespace {

std::string RefusalText(int32_t error) {
  switch (error) {
    case proto::kErrChannelNameInUse:
      return "its name is taken by a channel stored before it";
    case proto::kErrSubChannelPassword:
      return "a subchannel with a password";
    case proto::kErrNoSubChannelsAllowed:
      return "its parent allows no subchannels";
    default:
      return "refused with " + std::to_string(error);
  }
}

}  // namespace

bool TChannels::StoreHolds(const std::vector<TChannel*>& records) const {
  if (!stored_known_) return false;
  // Compared in place: most events change no registered channel.
  size_t i = 0;
  for (const TChannel* record : records) {
    if (record->Flags & kChannelUnregistered) continue;
    if (i >= stored_.size() || !SameStored(*record, stored_[i])) return false;
    ++i;
  }
  return i == stored_.size();
}

std::vector<std::string> TChannels::StoreChanges() {
  if (!database_) return {};
  if (StoreHolds(SortedChannels())) return {};
  return SaveChannels();
}

std::vector<std::string> TChannels::SaveChannels() {
  std::vector<std::string> left_out;
  if (!database_) return left_out;
  const std::vector<TChannel*> records = SortedChannels();
  if (records.empty()) return left_out;
  // Rewriting what the store holds already changes nothing a save would lose.
  const TFBChange change = StoreHolds(records) ? TFBChange::Other : TFBChange::Channel;
  if (stored_known_) {
    // A registered channel whose stored values change is stamped; the others
    // keep the time of their last change.
    std::unordered_map<uint32_t, const TChannel*> before;
    for (const TChannel& old : stored_) before[old.Id] = &old;
    const TDateTime now = clock_.WallDateTime();
    for (TChannel* record : records) {
      if (record->Flags & kChannelUnregistered) continue;
      auto it = before.find(record->Id);
      if (it == before.end() || !SameStored(*record, *it->second)) record->LastChanged = now;
    }
  }
  stored_ = RegisteredChannels(records);
  stored_known_ = true;

  TChannelStore store(*database_, config_name_, clock_);
  TMutexLock lock(store.DatabaseLock());
  store.DeleteStoredChannels();
  // The load adds the stored records in index order and refuses some (see
  // AddChannel). The same adds, made here on a scratch list, tell which
  // records a load takes and the id each gets: only those are written, at
  // that id, so that a reader taking the store index for the id (and
  // "Parent" for the parent's index) sees the tree the load rebuilds.
  TChannels reloaded(config_name_, nullptr, clock_);
  TChannelsLock reloaded_lock(reloaded);  // no other thread can see it: never contended
  std::unordered_map<uint32_t, int32_t> stored_index;  // top-level id -> store index
  for (const TChannel* record : records) {
    if (record->Flags & kChannelUnregistered) continue;
    int32_t parent = -1;
    if (record->Parent != -1) {
      auto it = stored_index.find(static_cast<uint32_t>(record->Parent));
      if (it != stored_index.end()) parent = it->second;
    }
    auto probe = std::make_unique<TChannel>(*record);
    probe->Parent = parent;
    const int32_t index = reloaded.AddChannel(std::move(probe));
    if (index < 0) {
      left_out.push_back("channel \"" + record->Name.str() + "\" (id " +
                         std::to_string(record->Id) + ") not stored: " + RefusalText(index));
      continue;
    }
    if (record->Parent == -1) stored_index[record->Id] = index;
    store.WriteChannelRecord(static_cast<uint32_t>(index), *record, parent);
  }
  // Memory only here, under the channel lock; the database's writer puts it
  // on disk.
  store.SaveSoon(change);
  return left_out;
}

}  // namespace halvane
