/*
 * Implements an administrator that creates accounts on its own thread. Start connects a
 * TClientSession as admin and only then starts Run. Run paces CreateAccount requests at rate_
 * while writing_ is set, keeps draining incoming packets in between, and counts confirmations and
 * refusals. Stop sets stop_ and joins the thread, and the destructor stops before logging out, so
 * the thread no longer uses the session.
 */
#include "account_writer.h"

#include "client/client_session.h"
#include "client/requests.h"
#include "protocol/codes.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"

namespace halvane {

TAccountWriter::TAccountWriter(std::string host, uint16_t port, std::string admin_password,
                               double rate)
    : host_(std::move(host)), port_(port), password_(std::move(admin_password)), rate_(rate) {}

TAccountWriter::~TAccountWriter() {
  Stop();
  if (session_) session_->Logout();
}

bool TAccountWriter::Start() {
  session_ = std::make_unique<TClientSession>();
  TSessionConfig config;
  config.Host = host_;
  config.Port = port_;
  config.Login.NickName = "admin";
  config.Login.LogInName = "admin";
  config.Login.Password = password_;
  try {
    session_->Connect(config);
  } catch (const EClientSession& e) {
    error_ = e.what();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TAccountWriter::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TAccountWriter::Run() {
  using Clock = std::chrono::steady_clock;
  // For example, rate 20 gives an interval of 0.05 s. The due time moves on by one interval per
  // request, so after a slow confirmation the next requests go out back to back until the schedule
  // is met again.
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
  const uint32_t me = session_->PlayerId();
  auto due = Clock::now();
  for (uint64_t n = 0; !stop_;) {
    // Voice frames reach the administrator too; they are taken in while it
    // waits, so that its queue stays short.
    while ((Clock::now() < due || !writing_) && !stop_) {
      session_->Next(std::chrono::milliseconds(2));
      // While writing is off, due follows the clock, so switching writing on sends the first
      // request at once instead of a burst that catches up the idle time.
      if (!writing_) due = Clock::now();
    }
    if (stop_) break;
    due += interval;
    const std::string login = "written" + std::to_string(n++);
    const auto sent = Clock::now();
    try {
      TRequestResult result =
          session_->Request(CreateAccountRequest(me, login, "pw", false), [](const TPacket& p) {
            TDecoded<THeaderOnly> m = Decode<THeaderOnly>(p);
            return m && m->Code == proto::kAccountCreated;
          });
      (result.Error == 0 ? created_ : refused_) += 1;
    } catch (const EClientSession& e) {
      // A session failure ends the thread with the counters as they stand, and stop_ stays false.
      error_ = e.what();
      return;
    }
    max_confirm_micros_ = std::max<int64_t>(
        max_confirm_micros_,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count());
  }
}

}  // namespace halvane
