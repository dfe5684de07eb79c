#include "webpost/http_cancel.h"

namespace halvane {

void THttpCancel::Cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
  if (abort_) abort_();
}

bool THttpCancel::Cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

bool THttpCancel::Register(std::function<void()> abort) {
  std::lock_guard guard(lock_);
  if (cancelled_) return false;
  abort_ = std::move(abort);
  return true;
}

void THttpCancel::Unregister() {
  std::lock_guard guard(lock_);
  abort_ = nullptr;
}

THttpCancelScope::THttpCancelScope(THttpCancel* cancel, std::function<void()> abort)
    : cancel_(cancel), active_(cancel == nullptr || cancel->Register(std::move(abort))) {}

THttpCancelScope::~THttpCancelScope() {
  if (cancel_ != nullptr && active_) cancel_->Unregister();
}

}  // namespace halvane
