/*
 * Implements the cancel token and its scope; every member of the token takes the token's lock.
 */
#include "webpost/http_cancel.h"

namespace halvane {

void THttpCancel::Cancel() {
  TMutexLock guard(lock_);
  cancelled_ = true;
  // Only the action registered at this moment runs; any action offered later is refused by
  // Register.
  if (abort_) abort_();
}

bool THttpCancel::Cancelled() const {
  TMutexLock guard(lock_);
  return cancelled_;
}

bool THttpCancel::Register(std::function<void()> abort) {
  TMutexLock guard(lock_);
  if (cancelled_) return false;
  abort_ = std::move(abort);
  return true;
}

void THttpCancel::Unregister() {
  TMutexLock guard(lock_);
  abort_ = nullptr;
}

THttpCancelScope::THttpCancelScope(THttpCancel* cancel, std::function<void()> abort)
    : cancel_(cancel), active_(cancel == nullptr || cancel->Register(std::move(abort))) {}

THttpCancelScope::~THttpCancelScope() {
  if (cancel_ != nullptr && active_) cancel_->Unregister();
}

}  // namespace halvane
