#pragma once
// Browser sessions of the web administration.
//
// TWebSession holds one browser's name=value list and the message boxes the
// server composed for it under its own lock; its id, owner (the account that
// started it) and page token never change.
// TSessionList owns the live sessions by id; it is called from every HTTP
// connection thread and from the cleaner thread, and its lock guards the map
// and the id source only (never held while a session's own lock is taken). A session expires
// when no request has reached it for the timeout; Find() never hands out an
// expired one, and RemoveExpired() (the cleaner, once a second) frees them.
// Times come from the injected clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

inline constexpr const char* kSessionCookie = "IDHTTPSESSIONID";
inline constexpr const char* kSessionIdAlphabet =
    "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";
inline constexpr size_t kSessionIdLength = 15;
inline constexpr int64_t kSessionTimeoutMicros = 1'800'000'000;  // 30 minutes
inline constexpr size_t kMaxSessions = 10000;
// Sessions one account may hold: its oldest makes room for a new one, so an
// account can never push out another account's sessions.
inline constexpr size_t kMaxSessionsPerAccount = 16;
// Message boxes a session keeps (the oldest is dropped).
inline constexpr size_t kMaxBoxesPerSession = 16;

// 15 characters of kSessionIdAlphabet from the system's random source.
std::string RandomSessionId();

// A message box the server composed (error_box.html, ok_box.html or
// choice_box.html). Only the box's id travels in the URL, so no page shows a
// text or a link that came from anywhere but the server.
struct TMessageBox {
  std::string Page;  // "error_box.html", "ok_box.html", "choice_box.html"
  std::string Title;
  std::string Text;
  std::string Url;  // the target of the box's button (choice box: "yes")
  std::string UrlNo;
  std::string Yes;
  std::string No;
};

// A session's name=value list. Names compare without regard to case; an
// absent value reads empty. A plain value: the session guards it.
class TSessionValues {
 public:
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);
  void RemoveValue(std::string_view name);
  // The values in the order they were first set.
  const std::vector<std::pair<std::string, std::string>>& All() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

class TWebSession {
 public:
  TWebSession(std::string id, int64_t now_micros, std::string owner = {});

  const std::string& Id() const { return id_; }
  // The account that started the session; a request of another account
  // never uses it.
  const std::string& Owner() const { return owner_; }
  // The secret the pages put into every form and command link; a command
  // request without it may come from another site's page.
  const std::string& Token() const { return token_; }

  // Keeps `box` and answers the id it is found by.
  std::string KeepBox(TMessageBox box) EXCLUDES(lock_);
  std::optional<TMessageBox> FindBox(std::string_view id) const EXCLUDES(lock_);

  // See TSessionValues.
  std::string Value(std::string_view name) const EXCLUDES(lock_);
  void SetValue(std::string_view name, std::string_view value) EXCLUDES(lock_);
  void RemoveValue(std::string_view name) EXCLUDES(lock_);
  // The values in the order they were first set.
  std::vector<std::pair<std::string, std::string>> Values() const EXCLUDES(lock_);
  // Runs `change` on the values as one step (a counter read and written
  // back), with the session's lock held: `change` gets the values, not the
  // session, so that it cannot call back into a method that takes the lock.
  void Update(const std::function<void(TSessionValues&)>& change) EXCLUDES(lock_);

  int64_t LastAccess() const { return last_access_.load(std::memory_order_relaxed); }
  void Touch(int64_t now_micros) { last_access_.store(now_micros, std::memory_order_relaxed); }

 private:
  const std::string id_;
  const std::string owner_;
  const std::string token_;
  std::atomic<int64_t> last_access_;
  mutable TMutex lock_;
  TSessionValues values_ GUARDED_BY(lock_);
  std::vector<std::pair<std::string, TMessageBox>> boxes_ GUARDED_BY(lock_);  // oldest first
};

class TSessionList {
 public:
  using TIdSource = std::function<std::string()>;
  explicit TSessionList(const TClock& clock, int64_t timeout_micros = kSessionTimeoutMicros,
                        size_t max_sessions = kMaxSessions, TIdSource ids = RandomSessionId);

  // The live session of that id, its last access set to now; null when there
  // is none or it has expired (an expired one is removed).
  std::shared_ptr<TWebSession> Find(std::string_view id) EXCLUDES(lock_);
  // A new session of account `owner` whose id no live session has (ids are
  // drawn again while they collide). When the owner holds
  // kMaxSessionsPerAccount sessions its least recently used one makes room;
  // when the whole list is full, the least recently used of all (filling it
  // takes max_sessions / kMaxSessionsPerAccount accounts).
  std::shared_ptr<TWebSession> Start(const std::string& owner = {}) EXCLUDES(lock_);
  // Ends the session at once; false when there was none.
  bool End(std::string_view id) EXCLUDES(lock_);
  // Removes every expired session; answers how many.
  size_t RemoveExpired() EXCLUDES(lock_);
  size_t Count() EXCLUDES(lock_);
  size_t CountOf(const std::string& owner) EXCLUDES(lock_);

 private:
  bool Expired(const TWebSession& session, int64_t now) const;

  const TClock& clock_;
  const int64_t timeout_micros_;
  const size_t max_sessions_;
  TIdSource ids_ GUARDED_BY(lock_);  // drawn under the lock, so no two threads share it
  TMutex lock_;
  std::map<std::string, std::shared_ptr<TWebSession>, std::less<>> sessions_ GUARDED_BY(lock_);
};

}  // namespace halvane
