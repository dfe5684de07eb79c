/*
 * Resolves a host to IPv4 text with a bounded wait. A numeric address is returned at once.
 * Otherwise a detached thread runs the blocking lookup and posts into a shared TLookupState, while
 * the caller waits on its condition variable until the result, the timeout or a cancel arrives. A
 * cancel sets `abandoned` through the token's abort action.
 */
#include "webpost/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include "common/mutex.h"
#include "webpost/http_cancel.h"

namespace halvane {

namespace {

// Shared by the caller and the lookup thread; whichever ends last frees it.
struct TLookupState {
  TMutex lock;
  std::condition_variable_any changed;
  bool done GUARDED_BY(lock) = false;
  bool abandoned GUARDED_BY(lock) = false;
  std::optional<std::string> address GUARDED_BY(lock);
};

std::optional<std::string> LookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return std::nullopt;
  std::optional<std::string> address;
  // The first entry that inet_ntop can turn into text wins; if no entry converts, the answer is
  // empty.
  for (addrinfo* ai = result; ai != nullptr && !address; ai = ai->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) address = text;
  }
  ::freeaddrinfo(result);
  return address;
}

}  // namespace

std::optional<std::string> ResolveIPv4(const std::string& host, std::chrono::milliseconds timeout,
                                       THttpCancel* cancel) {
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) return host;

  auto state = std::make_shared<TLookupState>();
  try {
    std::thread([state, host] {
      std::optional<std::string> address = LookUp(host);
      TMutexLock guard(state->lock);
      state->address = std::move(address);
      state->done = true;
      state->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  THttpCancelScope scope(cancel, [state] {
    TMutexLock guard(state->lock);
    state->abandoned = true;
    state->changed.notify_all();
  });
  if (!scope.Active()) return std::nullopt;
  TLookupState& shared = *state;
  // This lock is declared after the scope, so it is released before the scope unregisters.
  // Cancel() runs the abort action under the token's lock, and that action takes this lock.
  TMutexLock lock(shared.lock);
  shared.changed.wait_for(shared.lock, timeout,
                          [&]() REQUIRES(shared.lock) { return shared.done || shared.abandoned; });
  // After a timeout or cancel the answer is empty even if the thread finishes later; its result
  // then goes only into the state it shares.
  return shared.done ? shared.address : std::nullopt;
}

}  // namespace halvane
