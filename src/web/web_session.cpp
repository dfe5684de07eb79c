/*
 * Keeps the browser sessions. TSessionList maps ids to shared TWebSession objects under its own
 * lock, expires them by last access against the injected clock, and evicts the least recently used
 * when an account or the whole list is full. Each TWebSession guards its values and message boxes
 * with its own lock, while its last access is a relaxed atomic that Find updates. Sessions are
 * handed out as shared_ptr, so one removed from the list stays alive for a request still holding
 * it.
 */
#include "web/web_session.h"

#include <algorithm>

#include "common/secure_random.h"
#include "common/text.h"

namespace halvane {

std::string RandomSessionId() {
  // The id is all that tells one browser's session from another's.
  return SecureRandomText(kSessionIdLength, kSessionIdAlphabet);
}

// The token is drawn separately from the id at construction and never changes afterwards.
TWebSession::TWebSession(std::string id, int64_t now_micros, std::string owner)
    : id_(std::move(id)),
      owner_(std::move(owner)),
      token_(SecureRandomHex(16)),
      last_access_(now_micros) {}

std::string TSessionValues::Value(std::string_view name) const {
  for (const auto& [key, value] : values_) {
    if (SameText(key, name)) return value;
  }
  return {};
}

// Replaces an existing value in place, so the order of first setting is kept; a new name is
// appended with this call's spelling.
void TSessionValues::SetValue(std::string_view name, std::string_view value) {
  for (auto& [key, current] : values_) {
    if (SameText(key, name)) {
      current.assign(value);
      return;
    }
  }
  values_.emplace_back(std::string(name), std::string(value));
}

void TSessionValues::RemoveValue(std::string_view name) {
  // Removes every entry that matches without regard to case, though SetValue keeps at most one per
  // name.
  std::erase_if(values_, [&](const auto& entry) { return SameText(entry.first, name); });
}

std::string TWebSession::KeepBox(TMessageBox box) {
  // The id is drawn before the lock is taken, keeping the locked section short. At the cap of 16
  // the front entry, the oldest, goes, so the 17th box drops the first.
  std::string id = SecureRandomHex(8);
  TMutexLock guard(lock_);
  if (boxes_.size() >= kMaxBoxesPerSession) boxes_.erase(boxes_.begin());
  boxes_.emplace_back(id, std::move(box));
  return id;
}

std::optional<TMessageBox> TWebSession::FindBox(std::string_view id) const {
  TMutexLock guard(lock_);
  for (const auto& [key, box] : boxes_) {
    // Ids compare exactly, unlike value names; a box stays findable until 16 newer ones have
    // pushed it out.
    if (key == id) return box;
  }
  return std::nullopt;
}

std::string TWebSession::Value(std::string_view name) const {
  TMutexLock guard(lock_);
  return values_.Value(name);
}

void TWebSession::SetValue(std::string_view name, std::string_view value) {
  TMutexLock guard(lock_);
  values_.SetValue(name, value);
}

void TWebSession::RemoveValue(std::string_view name) {
  TMutexLock guard(lock_);
  values_.RemoveValue(name);
}

std::vector<std::pair<std::string, std::string>> TWebSession::Values() const {
  TMutexLock guard(lock_);
  return values_.All();
}

void TWebSession::Update(const std::function<void(TSessionValues&)>& change) {
  TMutexLock guard(lock_);
  change(values_);
}

// max_sessions is raised to at least 1, so the full-list branch of Start only runs when there is a
// session to evict.
TSessionList::TSessionList(const TClock& clock, int64_t timeout_micros, size_t max_sessions,
                           TIdSource ids)
    : clock_(clock),
      timeout_micros_(timeout_micros),
      max_sessions_(std::max<size_t>(max_sessions, 1)),
      ids_(std::move(ids)) {}

// Expiry is inclusive: with the 30-minute default, a session last touched at t is expired at
// exactly t + 1,800,000,000 µs.
bool TSessionList::Expired(const TWebSession& session, int64_t now) const {
  return now - session.LastAccess() >= timeout_micros_;
}

std::shared_ptr<TWebSession> TSessionList::Find(std::string_view id) {
  // An expired entry found here is erased at once instead of waiting for the cleaner, and a live
  // one gets its last access reset to now.
  const int64_t now = clock_.NowMicros();
  TMutexLock guard(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  if (Expired(*it->second, now)) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second->Touch(now);
  return it->second;
}

std::shared_ptr<TWebSession> TSessionList::Start(const std::string& owner) {
  const int64_t now = clock_.NowMicros();
  const auto older = [](auto& a, auto& b) {
    return a.second->LastAccess() < b.second->LastAccess();
  };
  TMutexLock guard(lock_);
  // One pass over the map per new session: a session is started once per
  // browser, not per request.
  auto own_oldest = sessions_.end();
  size_t own = 0;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second->Owner() != owner) continue;
    ++own;
    if (own_oldest == sessions_.end() || older(*it, *own_oldest)) own_oldest = it;
  }
  // At most one session is evicted per call, so the list never grows past max_sessions. With the
  // list full and the owner holding 3 sessions, the least recently used session of any account
  // goes; with the owner at 16, only the owner's own oldest goes.
  if (own >= kMaxSessionsPerAccount) {
    sessions_.erase(own_oldest);
  } else if (sessions_.size() >= max_sessions_) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), older));
  }
  std::string id = ids_();
  while (sessions_.contains(id)) id = ids_();
  auto session = std::make_shared<TWebSession>(id, now, owner);
  sessions_.emplace(std::move(id), session);
  return session;
}

bool TSessionList::End(std::string_view id) {
  TMutexLock guard(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  return true;
}

size_t TSessionList::RemoveExpired() {
  const int64_t now = clock_.NowMicros();
  TMutexLock guard(lock_);
  return std::erase_if(sessions_, [&](const auto& entry) { return Expired(*entry.second, now); });
}

size_t TSessionList::Count() {
  TMutexLock guard(lock_);
  return sessions_.size();
}

size_t TSessionList::CountOf(const std::string& owner) {
  TMutexLock guard(lock_);
  return std::count_if(sessions_.begin(), sessions_.end(),
                       [&](const auto& entry) { return entry.second->Owner() == owner; });
}

}  // namespace halvane
