// A leaving player's own PlayerLeft is the last thing its connection
// carries: the server queues it with close-after-sending, and the client
// learns from it that the logout was taken or that it was kicked.
//
// The connection turns to closing when that PlayerLeft is queued; it must
// close only when the PlayerLeft itself is acknowledged, not at the
// acknowledgement of another notification still in flight before it.
// Otherwise the logout is not confirmed, and a kicked player is not told.
#include <gtest/gtest.h>

#include <thread>

#include "client/client_session.h"
#include "client/requests.h"
#include "client_process.h"
#include "common/little_endian.h"
#include "harness/server_process.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"

namespace halvane {
namespace {

std::unique_ptr<TClientSession> Connect(const TServerProcess& server, const std::string& nick,
                                        const std::string& login = "",
                                        const std::string& password = "") {
  auto session = std::make_unique<TClientSession>();
  TSessionConfig config;
  config.Port = server.Port();
  config.Login.NickName = nick;
  config.Login.LogInName = login;
  config.Login.Password = password;
  session->Connect(config);
  return session;
}

bool IsOwnLeave(const TPacket& p, uint32_t me) {
  return IsCommand(p) && GetU16(p.Data(), 2) == proto::kPlayerLeft && p.Size() >= 64 &&
         GetU32(p.Data(), 24) == me;
}

// Logs a player out or kicks it after it moved to another port; with
// `hold` a notification to it is still in flight (sent to the old port)
// when it leaves. Either way the player must get its own PlayerLeft.
void ExpectOwnLeave(bool hold) {
  TServerProcessOptions options;
  options.Executable = testing::ServerExecutable();
  TServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.Error();

  for (const bool kicked : {false, true}) {
    SCOPED_TRACE(kicked ? "kicked" : "logout");
    // Nicks of their own per case: the previous case's players may still be
    // on their way out.
    const std::string n = kicked ? "2" : "1";
    auto admin = Connect(server, "Admin" + n, "admin", server.AdminPassword());
    auto leaver = Connect(server, "Leaver" + n);
    auto other = Connect(server, "Other" + n);
    const uint32_t me = leaver->PlayerId();
    // The leaver moves to another port: the server's packets go to the old
    // one until the leaver speaks again.
    ASSERT_TRUE(leaver->Client().Rebind());
    if (hold) {
      other->Client().Send(NewCommand(proto::kSetPlayerFlags, 0, other->PlayerId(), 28));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // resent to the old port
    }
    if (kicked) {
      // The leaver speaks first, so that the server knows the new port.
      leaver->Client().Send(ServerInfoRequest(me));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      TRequestResult kick =
          admin->Request(KickRequest(admin->PlayerId(), proto::kKickFromServer, me, "go"),
                         [&](const TPacket& p) { return IsOwnLeave(p, me); });
      ASSERT_EQ(kick.Error, 0);
    } else {
      leaver->Client().Send(NewCommand(proto::kLogout, 0, me, kCommandHeaderSize));
    }
    // The others see the player leave ...
    EXPECT_TRUE(other->Client().WaitFor([&](const TPacket& p) { return IsOwnLeave(p, me); }));
    // ... and so should the player itself.
    EXPECT_TRUE(leaver->Client().WaitFor([&](const TPacket& p) { return IsOwnLeave(p, me); },
                                         std::chrono::seconds(3)))
        << "the server closed the connection without the player's own PlayerLeft";
    leaver->Client().Close();
    admin->Logout();
    other->Logout();
  }
}

TEST(LeaveNotice, ReachesThePlayerThatMovedPorts) {
  ExpectOwnLeave(false);
}

TEST(LeaveNotice, ReachesThePlayerEvenWithANotificationInFlight) {
  ExpectOwnLeave(true);
}

}  // namespace
}  // namespace halvane
