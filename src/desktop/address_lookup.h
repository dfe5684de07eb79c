#pragma once
// TAddressLookup: the external-address lookup of the host (the desktop's
// "Update IP's"), at most one at a time.
//
// Refresh() and the destructor run on one thread (the host's main thread).
// The lookup runs on a TWebCheck thread, which also calls the report
// function; the next Refresh() is accepted once the report has returned.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webpost/http_client.h"

namespace halvane {

class TWebCheck;

struct TAddressLookupResult {
  enum TKind { alDisabled, alFound, alFailed };
  TKind Kind = alFailed;
  std::string ExternalIP;  // the "IP" value of the answer when found; may be empty
  std::string Cause;       // why the lookup failed, when it did
};

// The value of `name` (letter case ignored) in name=value lines; empty when
// no line has it. Control characters are dropped, as the value ends up in
// the log and on the terminal.
std::string AnswerValue(const std::vector<std::string>& lines, const std::string& name);

class TAddressLookup {
 public:
  using TReport = std::function<void(const TAddressLookupResult&)>;

  // `enabled` false: every Refresh() reports alDisabled without a request.
  TAddressLookup(bool enabled, std::string url, THttpOptions http, TReport report);
  ~TAddressLookup();  // aborts a lookup in progress (it reports nothing) and waits for it

  // Starts a lookup; false, starting nothing, while one is running.
  bool Refresh();
  bool Running() const { return running_.load(); }

 private:
  const bool enabled_;
  const std::string url_;
  const THttpOptions http_;
  const TReport report_;
  std::atomic<bool> running_{false};   // from Refresh() until the report has returned
  std::unique_ptr<TWebCheck> worker_;  // the latest lookup; touched by the owner's thread only
};

}  // namespace halvane
