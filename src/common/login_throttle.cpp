/*
 * Counts login failures in two hash tables under one mutex, one keyed by source address and one by
 * lower-cased account name, and turns the counts into bars whose length doubles. Attempt refuses
 * while a bar runs; otherwise it counts the attempt as a failure in both tables at once. Succeeded
 * later takes back the address's count and clears the account's entry. Find forgets stale entries
 * lazily as they are looked up, Count adds a failure and sets the bar, and MakeRoom trims a full
 * table before Count inserts into it.
 */
#include "common/login_throttle.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "common/text.h"

namespace halvane {

namespace {

// Keys are cut, so that an entry stays small whatever a peer sends as its
// name; stored login names are far shorter.
constexpr size_t kMaxKeyLength = 64;

std::string AccountKey(std::string_view account) {
  // The name is cut before it is lowered, to the same length Find cuts its keys to.
  return LowerCase(account.substr(0, kMaxKeyLength));
}

bool Forgotten(const auto& entry, int64_t now) {
  return now - entry.LastFailure >= TLoginThrottle::kForgetAfterMicros && now >= entry.BarredUntil;
}

}  // namespace

TLoginThrottle::TEntry* TLoginThrottle::Find(TTable& table, int64_t now, std::string_view key) {
  auto it = table.find(std::string(key.substr(0, kMaxKeyLength)));
  if (it == table.end()) return nullptr;
  // The entry is reset in place, not erased, so the returned pointer stays usable and a lookup
  // never changes the table's size.
  if (it->second.Failures > 0 && Forgotten(it->second, now)) it->second = TEntry{};
  return &it->second;
}

TLoginThrottle::TEntry& TLoginThrottle::Count(TTable& table, int64_t now, std::string_view key,
                                              int free_failures) {
  TEntry* entry = Find(table, now, key);
  if (entry == nullptr) {
    // The table is trimmed before the insert. table[] may rehash, but no pointer into the table is
    // held at that point.
    if (table.size() >= kMaxEntries) MakeRoom(table, now);
    entry = &table[std::string(key.substr(0, kMaxKeyLength))];
  }
  // The count is capped at 1000, so it cannot overflow under a long flood.
  entry->Failures = std::min(entry->Failures + 1, 1000);
  entry->LastFailure = now;
  const int beyond = entry->Failures - free_failures;
  // Saved at every failure, even one that sets no new bar, so that Succeeded can undo exactly this
  // failure.
  entry->BarBefore = entry->BarredUntil;
  if (beyond > 0) {
    int64_t bar = kFirstBarMicros;
    // Example for an address (3 free failures): the 4th failure bars 1 s, the 5th 2 s and the 6th
    // 4 s. From the 10th on, bar reaches 64 s, the loop stops, and the bar is cut to 60 s.
    for (int i = 1; i < beyond && bar < kLongestBarMicros; ++i) bar *= 2;
    entry->BarredUntil = now + std::min(bar, kLongestBarMicros);
  }
  return *entry;
}

void TLoginThrottle::MakeRoom(TTable& table, int64_t now) {
  std::erase_if(table, [now](const auto& item) { return Forgotten(item.second, now); });
  // Example: with kMaxEntries 16384, the sweep ends if fewer than 14336 entries remain once the
  // forgotten ones are gone; otherwise 2048 more are dropped by rank.
  if (table.size() < kMaxEntries - kMaxEntries / 8) return;
  // Ranked from least to most worth keeping; the first eighth goes. One
  // sweep makes room for kMaxEntries / 8 new entries, so a flood pays a
  // constant share of it per entry.
  std::vector<std::pair<std::tuple<bool, int, int64_t>, TTable::iterator>> ranked;
  ranked.reserve(table.size());
  for (auto it = table.begin(); it != table.end(); ++it) {
    ranked.push_back(
        {{it->second.BarredUntil > now, it->second.Failures, it->second.LastFailure}, it});
  }
  const size_t drop = kMaxEntries / 8;
  // nth_element moves the 2048 lowest-ranked entries to the front without sorting the rest.
  // Erasing from an unordered_map leaves the other stored iterators valid.
  std::nth_element(ranked.begin(), ranked.begin() + drop, ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < drop; ++i) table.erase(ranked[i].second);
}

TLoginThrottle::TVerdict TLoginThrottle::Attempt(int64_t now, std::string_view address,
                                                 std::string_view account) {
  const std::string account_key = AccountKey(account);
  TMutexLock guard(lock_);
  // Bars are checked only for an address with failures of its own. A refusal returns before Count,
  // so it is not counted.
  if (const TEntry* from = Find(addresses_, now, address); from != nullptr && from->Failures > 0) {
    if (now < from->BarredUntil) return {false, from->BarredUntil - now};
    const TEntry* of = Find(accounts_, now, account_key);
    if (of != nullptr && now < of->BarredUntil) return {false, of->BarredUntil - now};
  }
  // The attempt is counted before the password is checked, so guesses sent in parallel are all
  // counted.
  Count(accounts_, now, account_key, kAccountFreeFailures);
  Count(addresses_, now, address, kFreeFailures);
  return {};
}

void TLoginThrottle::Succeeded(int64_t now, std::string_view address, std::string_view account) {
  TMutexLock guard(lock_);
  // The whole account entry goes, even if other addresses added to it.
  accounts_.erase(AccountKey(account));
  if (TEntry* from = Find(addresses_, now, address); from != nullptr && from->Failures > 0) {
    --from->Failures;
    // Only this attempt's failure is undone. Example: the 4th failure set a 1 s bar over an
    // unbarred entry; a success brings it back to 3 failures and no bar.
    from->BarredUntil = from->BarBefore;
  }
}

int TLoginThrottle::AddressFailures(int64_t now, std::string_view address) {
  TMutexLock guard(lock_);
  const TEntry* entry = Find(addresses_, now, address);
  return entry == nullptr ? 0 : entry->Failures;
}

int TLoginThrottle::AccountFailures(int64_t now, std::string_view account) {
  TMutexLock guard(lock_);
  const TEntry* entry = Find(accounts_, now, AccountKey(account));
  return entry == nullptr ? 0 : entry->Failures;
}

size_t TLoginThrottle::TrackedAddresses() {
  TMutexLock guard(lock_);
  return addresses_.size();
}

size_t TLoginThrottle::TrackedAccounts() {
  TMutexLock guard(lock_);
  return accounts_.size();
}

}  // namespace halvane
