/*
 * Keeps one server's channels as owned records in a vector in insertion order, and every lookup is
 * a linear scan of it. AddChannel checks and adjusts a record, then appends it with the next id
 * from a counter that only grows. DeleteChannel removes a channel, and for a top-level one its
 * subchannels too. Both calls empty and refill the changed-id list, so callers read ChangedIds()
 * right after the call. Privileges live as "login=value" lines on the family head, which is the
 * parent for a subchannel and the channel itself otherwise.
 */
#include "channels/channels.h"

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace halvane {

namespace {

// Parent is signed and -1 means top level, so the sign test comes before the cast; without it -1
// would compare as 4294967295.
bool IsChildOf(const TChannel& channel, uint32_t parent_id) {
  return channel.Parent >= 0 && static_cast<uint32_t>(channel.Parent) == parent_id;
}

// Compares lowercased copies, so "beta" sorts before "Gamma"; the stable sorts keep list order for
// names that tie.
bool NameBefore(const TChannel* a, const TChannel* b) {
  return LowerCase(a->Name.str()) < LowerCase(b->Name.str());
}

// The login of a "login=privileges" line; the value follows the last '='.
bool SplitAttribute(std::string_view line, std::string_view& login, std::string_view& value) {
  // The last '=' splits the line, so "a=b=3" gives login "a=b" and value "3".
  size_t eq = line.rfind('=');
  if (eq == std::string_view::npos) return false;
  login = line.substr(0, eq);
  value = line.substr(eq + 1);
  return true;
}

}  // namespace

TChannels::TChannels(std::string config_name, TFreeBase* database, const TClock& clock)
    : config_name_(std::move(config_name)), database_(database), clock_(clock) {}

void TChannels::LockChannels() {
  mutex_.lock();
  // The flag is set only after the mutex is taken and cleared before it is released, so IsLocked()
  // reads true only inside a locked span.
  locked_.store(true, std::memory_order_release);
}

void TChannels::UnlockChannels() {
  locked_.store(false, std::memory_order_release);
  mutex_.unlock();
}

bool TChannels::IsLocked() const {
  return locked_.load(std::memory_order_acquire);
}

const TChannel* TChannels::FindChannel(uint32_t id) const {
  for (const auto& channel : list_) {
    if (channel->Id == id) return channel.get();
  }
  return nullptr;
}

TChannel* TChannels::FindChannel(uint32_t id) {
  for (const auto& channel : list_) {
    if (channel->Id == id) return channel.get();
  }
  return nullptr;
}

const TChannel* TChannels::FindChannelByName(std::string_view name, int32_t parent) const {
  for (const auto& channel : list_) {
    // A parent of -1 matches any channel, so a top-level lookup searches the whole tree.
    if ((parent == -1 || channel->Parent == parent) && SameText(channel->Name.str(), name)) {
      return channel.get();
    }
  }
  return nullptr;
}

TChannel* TChannels::FindChannelByName(std::string_view name, int32_t parent) {
  for (const auto& channel : list_) {
    if ((parent == -1 || channel->Parent == parent) && SameText(channel->Name.str(), name)) {
      return channel.get();
    }
  }
  return nullptr;
}

int64_t TChannels::DefaultChannelId() const {
  for (const auto& channel : list_) {
    if (channel->Flags & kChannelDefault) return channel->Id;
  }
  return -1;
}

bool TChannels::NameTakenFor(const TChannel& channel, std::string_view name) const {
  for (const auto& other : list_) {
    // Skipping the channel itself lets a rename change only the case of its own name.
    if (other.get() == &channel) continue;
    if ((channel.Parent == -1 || other->Parent == channel.Parent) &&
        SameText(other->Name.str(), name)) {
      return true;
    }
  }
  return false;
}

int32_t TChannels::AddChannel(std::unique_ptr<TChannel> record) {
  // Cleared first, so ChangedIds() describes only this call, even a refused one.
  changed_ids_.clear();
  if (!record) return proto::kErrNoSuchChannel;
  TChannel& channel = *record;
  // Any Parent other than -1 counts as a subchannel; a negative one then finds no parent and is
  // refused as kErrNoParent.
  const bool sub = channel.Parent != -1;

  if (sub && !channel.Password.empty()) return proto::kErrSubChannelPassword;
  if (FindChannelByName(channel.Name.str(), channel.Parent)) return proto::kErrChannelNameInUse;
  if (sub) {
    const TChannel* parent =
        channel.Parent < 0 ? nullptr : FindChannel(static_cast<uint32_t>(channel.Parent));
    if (!parent) return proto::kErrNoParent;
    if (parent->Parent != -1) return proto::kErrSubChannelNesting;
    if (!(parent->Flags & kChannelSubChannels)) return proto::kErrNoSubChannelsAllowed;

    // Nesting is one level deep, so the flag is dropped. The unregistered flag is cleared only
    // under a registered parent; under an unregistered one the record keeps its own flag.
    channel.Flags &= static_cast<uint16_t>(~kChannelSubChannels);
    channel.Codec = parent->Codec;
    if (!(parent->Flags & kChannelUnregistered)) {
      channel.Flags &= static_cast<uint16_t>(~kChannelUnregistered);
    }
  }
  if (channel.Password.empty()) {
    channel.Flags &= static_cast<uint16_t>(~kChannelHasPassword);
  } else {
    channel.Flags |= kChannelHasPassword;
  }
  if (channel.Flags & kChannelDefault) {
    for (auto& other : list_) {
      // The first holder found loses the flag and its id is recorded; the loop stops there.
      if (other->Flags & kChannelDefault) {
        other->Flags &= static_cast<uint16_t>(~kChannelDefault);
        changed_ids_.push_back(std::to_string(other->Id));
        break;  // at most one holds it
      }
    }
  }
  // A stored channel comes back with its own times; a new one starts now.
  if (channel.Created == 0) channel.Created = clock_.WallDateTime();
  // A record with only Created gets that time as LastChanged too.
  if (channel.LastChanged == 0) channel.LastChanged = channel.Created;
  // The id is taken only once every check has passed, and the counter is never lowered, so a
  // deleted id is not handed out again.
  channel.Id = static_cast<uint32_t>(next_id_++);
  list_.push_back(std::move(record));
  return static_cast<int32_t>(channel.Id);
}

int32_t TChannels::DeleteChannel(uint32_t id) {
  changed_ids_.clear();
  auto it = std::find_if(list_.begin(), list_.end(),
                         [id](const auto& channel) { return channel->Id == id; });
  if (it == list_.end()) return proto::kErrNoSuchChannel;
  const TChannel& channel = **it;
  if (channel.Flags & kChannelDefault) return proto::kErrDefaultChannel;

  if (channel.Parent == -1) {
    // The default channel must survive: refuse before anything is removed.
    for (const auto& other : list_) {
      if (IsChildOf(*other, id) && (other->Flags & kChannelDefault)) {
        return proto::kErrDefaultChannel;
      }
    }
    // The walk goes backwards so that each erase shifts only indices already visited; this is why
    // ChangedIds() lists subchannels from the end of the list to its start.
    for (size_t i = list_.size(); i-- > 0;) {
      if (IsChildOf(*list_[i], id)) {
        changed_ids_.push_back(std::to_string(list_[i]->Id));
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  changed_ids_.push_back(std::to_string(id));
  // Removal is by id, not by `it`, because the erases above may have moved the channel.
  std::erase_if(list_, [id](const auto& other) { return other->Id == id; });
  return 0;
}

void TChannels::CreateDefaultChannel() {
  auto channel = std::make_unique<TChannel>();
  channel->Flags = kChannelDefault;
  channel->Codec = static_cast<uint16_t>(DefaultCodec);
  channel->Parent = -1;
  channel->Name = "Default";
  channel->Topic = "Default";
  channel->Description = "Default Channel";
  channel->Order = 0;
  channel->MaxUsers = 32000;
  // The result is ignored: if a top-level channel is already named "Default" (in any case), the
  // record is refused and no default channel is added.
  AddChannel(std::move(channel));
}

void TChannels::ClearChannels() {
  changed_ids_.clear();
  while (!list_.empty()) list_.pop_back();
}

std::vector<TChannel*> TChannels::SortedChannels() const {
  std::vector<TChannel*> tops;
  for (const auto& channel : list_) {
    if (channel->Parent == -1) tops.push_back(channel.get());
  }
  std::stable_sort(tops.begin(), tops.end(), NameBefore);

  std::vector<TChannel*> sorted;
  sorted.reserve(list_.size());
  for (TChannel* top : tops) {
    sorted.push_back(top);
    // Each top's children are appended and then sorted from here to the end; a subchannel whose
    // parent is not a top-level channel is never appended.
    size_t first_child = sorted.size();
    for (const auto& channel : list_) {
      if (IsChildOf(*channel, top->Id)) sorted.push_back(channel.get());
    }
    std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(first_child), sorted.end(),
                     NameBefore);
  }
  return sorted;
}

const TChannel* TChannels::FamilyHead(uint32_t channel_id) const {
  const TChannel* channel = FindChannel(channel_id);
  if (channel && channel->Parent != -1) {
    // A negative Parent other than -1 yields null.
    channel = channel->Parent < 0 ? nullptr : FindChannel(static_cast<uint32_t>(channel->Parent));
  }
  return channel;
}

uint16_t TChannels::GetUserPrivileges(uint32_t channel_id, std::string_view login_name) const {
  const TChannel* head = FamilyHead(channel_id);
  if (!head) return 0;
  for (const std::string& line : head->UserAttribs) {
    std::string_view login, value;
    if (!SplitAttribute(line, login, value) || !SameText(login, login_name)) continue;
    long long number = 0;
    // The first matching line decides, even when its value does not parse, which gives 0; a larger
    // number is truncated, so 70000 gives 4464.
    return ParseInt(value, number) ? static_cast<uint16_t>(number) : 0;
  }
  return 0;
}

void TChannels::SetUserPrivileges(uint32_t channel_id, std::string_view login_name,
                                  uint16_t privileges) {
  // The record is owned non-const by list_, so writing through the cast pointer changes a
  // non-const object.
  TChannel* head = const_cast<TChannel*>(FamilyHead(channel_id));
  if (!head) return;
  std::string line = std::string(login_name) + "=" + std::to_string(privileges);
  for (std::string& existing : head->UserAttribs) {
    std::string_view login, value;
    if (SplitAttribute(existing, login, value) && SameText(login, login_name)) {
      // The first match is replaced in place, which also changes the stored login to the case of
      // login_name; with no match the line is appended.
      existing = std::move(line);
      return;
    }
  }
  head->UserAttribs.push_back(std::move(line));
}

}  // namespace halvane
