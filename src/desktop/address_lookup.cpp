/*
 * Runs at most one external-address lookup at a time on a TWebCheck and turns its outcome into a
 * TAddressLookupResult for the report function. running_ is set by Refresh and cleared by
 * whichever callback reports, so a second Refresh is refused until that report has returned.
 */
#include "desktop/address_lookup.h"

#include "common/text.h"
#include "webpost/web_check.h"

namespace halvane {

std::string AnswerValue(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || !SameText(line.substr(0, equals), name)) continue;
    std::string value;
    // Only bytes from 0x20 upward, other than 0x7f, are kept. The value is then trimmed and cut to
    // 255 characters.
    for (const char c : std::string_view(line).substr(equals + 1)) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) value += c;
    }
    return CutTo(Trim(value), 255);
  }
  return "";
}

TAddressLookup::TAddressLookup(bool enabled, std::string url, THttpOptions http, TReport report)
    : enabled_(enabled), url_(std::move(url)), http_(std::move(http)), report_(std::move(report)) {}

TAddressLookup::~TAddressLookup() {
  worker_.reset();
}

bool TAddressLookup::Refresh() {
  // exchange sets the flag and answers its old value, so only one caller gets past this line.
  if (running_.exchange(true)) return false;
  // The previous lookup has reported: its thread is at its end.
  worker_.reset();
  TWebCheckSetup setup;
  setup.Enabled = enabled_;
  setup.URL = url_;
  setup.Http = http_;
  setup.OnResult = [this](TWebCheck&, std::optional<std::vector<std::string>> lines) {
    TAddressLookupResult result;
    if (lines) {
      result.Kind = TAddressLookupResult::alFound;
      result.ExternalIP = AnswerValue(*lines, "IP");
    } else {
      result.Kind = TAddressLookupResult::alDisabled;
    }
    report_(result);
    // The flag is cleared only after the report returns, so a Refresh made from inside the report
    // is refused.
    running_.store(false);
  };
  setup.OnError = [this](TWebCheck&, const std::string& cause) {
    report_(TAddressLookupResult{TAddressLookupResult::alFailed, "", cause});
    running_.store(false);
  };
  worker_ = std::make_unique<TWebCheck>();
  worker_->Start(std::move(setup));
  return true;
}

}  // namespace halvane
