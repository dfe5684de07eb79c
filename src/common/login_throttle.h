#pragma once
// TLoginThrottle: slows password guessing on a login port, by source address
// and by account, without letting a stranger lock the owner of an account out.
//
// Every attempt that is let through counts as a failure until the caller
// reports it a success, so that guesses sent in parallel are counted before
// any of them is answered. An address may fail kFreeFailures times; each
// further failure bars it for a time that doubles from kFirstBar to
// kLongestBar, during which its logins are refused without looking at the
// password. An account may fail kAccountFreeFailures times (from any
// addresses); each further failure bars the account in the same way, but
// only for addresses that have failed themselves: an address with no recent
// failure always has its password checked, so the right password from
// another address is never refused. A success takes back its own attempt and
// clears its account's failures, never those of other attempts of the
// address nor of another account; kForgetAfter without a failure clears an
// entry. A refusal is no failure: it neither lengthens a bar nor costs more
// than two table lookups.
//
// Memory is bounded against floods of forged addresses and made-up account
// names: each table holds at most kMaxEntries; a full table first drops the
// entries that are forgotten and then the least telling eighth (unbarred
// before barred, fewest failures, oldest first), so a flood of single
// failures cannot push out the entry of an address that is barred.
//
// Time is handed in (microseconds of the caller's TClock). Thread-safe: lock_
// guards both tables; no call does I/O.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

class TLoginThrottle {
 public:
  static constexpr int kFreeFailures = 3;
  static constexpr int kAccountFreeFailures = 10;
  static constexpr int64_t kFirstBarMicros = 1'000'000;       // 1 s
  static constexpr int64_t kLongestBarMicros = 60'000'000;    // 1 min
  static constexpr int64_t kForgetAfterMicros = 900'000'000;  // 15 min
  static constexpr size_t kMaxEntries = 16384;

  TLoginThrottle() = default;
  TLoginThrottle(const TLoginThrottle&) = delete;
  TLoginThrottle& operator=(const TLoginThrottle&) = delete;

  struct TVerdict {
    bool Allowed = true;
    int64_t WaitMicros = 0;  // while refused: until the bar ends
    explicit operator bool() const { return Allowed; }
  };

  // Whether the password of `account` from `address` may be checked now;
  // when it may, the attempt is counted as a failure already.
  TVerdict Attempt(int64_t now, std::string_view address, std::string_view account);
  // The attempt let through was the right password for `account`.
  void Succeeded(int64_t now, std::string_view address, std::string_view account);

  // Recent failures counted for an address or an account (0 once forgotten).
  int AddressFailures(int64_t now, std::string_view address);
  int AccountFailures(int64_t now, std::string_view account);
  size_t TrackedAddresses();
  size_t TrackedAccounts();

 private:
  struct TEntry {
    int Failures = 0;
    int64_t LastFailure = 0;
    int64_t BarredUntil = 0;
    int64_t BarBefore = 0;  // BarredUntil before the last failure, for a success to restore
  };
  using TTable = std::unordered_map<std::string, TEntry>;

  // The entry of `key` with failures older than kForgetAfter cleared; null
  // when there is none.
  static TEntry* Find(TTable& table, int64_t now, std::string_view key);
  // Counts a failure, bars past `free_failures`, and answers the entry.
  static TEntry& Count(TTable& table, int64_t now, std::string_view key, int free_failures);
  static void MakeRoom(TTable& table, int64_t now);

  TMutex lock_;
  TTable addresses_ GUARDED_BY(lock_);
  TTable accounts_ GUARDED_BY(lock_);  // keyed by the login name in lower case
};

}  // namespace halvane
