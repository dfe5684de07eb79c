#pragma once
// Browser sessions of the web administration.
//
// TWebSession holds one browser's name=value list under its own lock.
// TSessionList owns the live sessions by id; it is called from every HTTP
// connection thread and from the cleaner thread, and its lock guards the map
// only (never held while a session's own lock is taken). A session expires
// when no request has reached it for the timeout; Find() never hands out an
// expired one, and RemoveExpired() (the cleaner, once a second) frees them.
// Times come from the injected clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace halvane {

inline constexpr const char* kSessionCookie = "IDHTTPSESSIONID";
inline constexpr const char* kSessionIdAlphabet =
    "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";
inline constexpr size_t kSessionIdLength = 15;
inline constexpr int64_t kSessionTimeoutMicros = 1'800'000'000;  // 30 minutes
inline constexpr size_t kMaxSessions = 10000;

// 15 characters of kSessionIdAlphabet from the system's random source.
std::string RandomSessionId();

class TWebSession {
 public:
  TWebSession(std::string id, int64_t now_micros) : id_(std::move(id)), last_access_(now_micros) {}

  const std::string& Id() const { return id_; }

  // Names compare without regard to case; an absent value reads empty.
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);
  void RemoveValue(std::string_view name);
  // The values in the order they were first set.
  std::vector<std::pair<std::string, std::string>> Values() const;
  // Runs `change` on the values while holding the session's lock, so that a
  // group of changes (a counter read and written back) is one step.
  void Update(const std::function<void(TWebSession&)>& change);

  int64_t LastAccess() const { return last_access_.load(std::memory_order_relaxed); }
  void Touch(int64_t now_micros) { last_access_.store(now_micros, std::memory_order_relaxed); }

 private:
  std::string ValueLocked(std::string_view name) const;
  void SetValueLocked(std::string_view name, std::string_view value);

  const std::string id_;
  std::atomic<int64_t> last_access_;
  mutable std::recursive_mutex lock_;
  std::vector<std::pair<std::string, std::string>> values_;  // guarded by lock_
};

class TSessionList {
 public:
  using TIdSource = std::function<std::string()>;
  explicit TSessionList(const TClock& clock, int64_t timeout_micros = kSessionTimeoutMicros,
                        size_t max_sessions = kMaxSessions, TIdSource ids = RandomSessionId);

  // The live session of that id, its last access set to now; null when there
  // is none or it has expired (an expired one is removed).
  std::shared_ptr<TWebSession> Find(std::string_view id);
  // A new session whose id no live session has (ids are drawn again while
  // they collide). When the list is full the least recently used session
  // makes room.
  std::shared_ptr<TWebSession> Start();
  // Ends the session at once; false when there was none.
  bool End(std::string_view id);
  // Removes every expired session; answers how many.
  size_t RemoveExpired();
  size_t Count();

 private:
  bool Expired(const TWebSession& session, int64_t now) const;

  const TClock& clock_;
  const int64_t timeout_micros_;
  const size_t max_sessions_;
  TIdSource ids_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<TWebSession>, std::less<>> sessions_;  // guarded by lock_
};

}  // namespace halvane
