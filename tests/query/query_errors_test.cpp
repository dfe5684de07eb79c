// Every error reply of the query port, the lines that name no command, and
// the line-length rule over a real connection.
#include <gtest/gtest.h>

#include "query/query_fixture.h"

namespace halvane::testing {
namespace {

// Checks that each error reply comes out in the order the server checks them.
TEST_F(QueryTest, EveryErrorReplyInItsOrderOfChecks) {
  const std::string one = std::to_string(port_one_);
  TQueryClient anonymous = Connect();
  TQueryClient admin = Admin();
  TQueryClient selected = Admin();
  ASSERT_EQ(selected.Exchange("sel " + one), "OK\r\n");

  // Each case names the connection to use, the request and the expected reply without its CR LF.
  // The three connections stand for not logged in, logged in without a selection, and logged in
  // with server One selected.
  struct TCase {
    TQueryClient& client;
    std::string line;
    std::string reply;
  } cases[] = {
      // Server resolution.
      {anonymous, "pl", "ERROR, paramcount invalid"},
      {anonymous, "cl x", "ERROR, convert error"},
      {anonymous, "si 99999999999", "ERROR, convert error"},
      {anonymous, "sel  " + one, "ERROR, convert error"},  // the empty first parameter
      {anonymous, "pl 0", "ERROR, invalid server port"},
      {anonymous, "sel -3", "ERROR, invalid server port"},
      {anonymous, "cl 1", "ERROR, serverport not found"},
      // The login test comes before anything else.
      {anonymous, "msg " + one + " hi", "ERROR, not logged in"},
      {anonymous, "msgall hi", "ERROR, not logged in"},
      {anonymous, "start", "ERROR, not logged in"},
      {anonymous, "stop " + one, "ERROR, not logged in"},
      {anonymous, "restart x", "ERROR, not logged in"},
      {anonymous, "addserver x", "ERROR, not logged in"},
      {anonymous, "set", "ERROR, not logged in"},
      {anonymous, "adduser a", "ERROR, not logged in"},
      {anonymous, "deluser", "ERROR, not logged in"},
      {anonymous, "login admin", "ERROR, paramcount invalid"},
      {anonymous, "login admin secret more", "ERROR, paramcount invalid"},
      // Lines that name no command.
      {anonymous, "bogus", "error"},
      {anonymous, "", "error"},
      {anonymous, " sl", "error"},
      {anonymous, "slx", "error"},
      // Then the selection test, then the parameter count.
      {admin, "set", "ERROR, no server selected"},
      {admin, "adduser a b 1 1", "ERROR, no server selected"},
      {admin, "deluser a", "ERROR, no server selected"},
      {admin, "start", "ERROR, paramcount invalid"},
      {admin, "addserver Third", "ERROR, paramcount invalid"},
      {admin, "addserver Third port", "ERROR, unable to initialize server"},
      {selected, "set maxuser", "ERROR, paramcount invalid"},
      {selected, "set maxuser 70000", "ERROR, convert error"},
      {selected, "set maxuser -1", "ERROR, convert error"},
      {selected, "set MaxUser many", "ERROR, convert error"},
      {selected, "adduser a b 1", "ERROR, paramcount invalid"},
      {selected, "adduser admin other 1 1", "ERROR, duplicate user"},
      {selected, "adduser ADMIN other 1 1", "ERROR, duplicate user"},
      {selected, "deluser", "ERROR, paramcount invalid"},
      {selected, "deluser nobody", "ERROR, user not found"},
  };
  // The shared CR LF is added here. A case that got a reply other than the expected one would be
  // caught at the comparison.
  for (TCase& c : cases) EXPECT_EQ(c.client.Exchange(c.line), c.reply + "\r\n") << c.line;

  // Nothing was changed by any of them.
  EXPECT_EQ(selected.Exchange("si").find("server_maxusers=12\r\n") != std::string::npos, true);
  EXPECT_EQ(host_.list.Count(), 2u);
  // Passwords are compared with case, so "SECRET" fails. Going through FailedLogin lets the pause
  // pass on the test clock.
  EXPECT_EQ(FailedLogin(selected, "login admin SECRET"), "ERROR, invalid login\r\n");
  // A failed login ends the earlier login on that connection, so the next command is refused as
  // not logged in.
  EXPECT_EQ(selected.Exchange("deluser nobody"), "ERROR, not logged in\r\n");
}

// Counting every byte before the LF, up to 1024 is served: "sl " plus 1020 x and the CR is 1024,
// and "sl " plus 1021 x with a bare LF is 1024 too. "sl " plus 1022 x makes 1025, and the
// connection is closed without a reply.
TEST_F(QueryTest, LinesOf1024CharactersAreServedAndLongerOnesClose) {
  const std::string list =
      std::to_string(port_one_) + "\r\n" + std::to_string(port_two_) + "\r\nOK\r\n";
  TQueryClient client = Connect();
  // "sl" with parameters it ignores: 1024 characters before the LF.
  EXPECT_EQ(client.Exchange("sl " + std::string(1020, 'x')), list);  // and the CR
  ASSERT_TRUE(client.SendRaw("sl " + std::string(1021, 'x') + "\n"));
  EXPECT_EQ(client.ReadReply(), list);

  std::string rest;
  ASSERT_TRUE(client.SendRaw("sl " + std::string(1022, 'x') + "\n"));
  EXPECT_TRUE(client.WaitClosed(&rest));
  EXPECT_EQ(rest, "");

  TQueryClient endless = Connect();
  // 1025 bytes with no line end at all also close the connection, so the server does not wait
  // forever for a line end.
  ASSERT_TRUE(endless.SendRaw(std::string(1025, 'x')));
  EXPECT_TRUE(endless.WaitClosed(&rest));
  EXPECT_EQ(rest, "");

  TQueryClient quitting = Connect();
  // "Quit" is accepted without regard to case, and the "sl" sent right after it is never answered.
  ASSERT_TRUE(quitting.SendRaw("Quit\r\nsl\r\n"));
  EXPECT_TRUE(quitting.WaitClosed(&rest));
  EXPECT_EQ(rest, "");
}

TEST_F(QueryTest, PipelinedLinesAreAnsweredInOrder) {
  TQueryClient client = Connect();
  // A bare LF and CR LF both end a line, and each of the three requests gets its own reply in the
  // order sent.
  ASSERT_TRUE(client.SendRaw("ver\nbogus\r\npl 0\n"));
  EXPECT_EQ(client.ReadReply(), "2.0.17.17 Win32\r\nOK\r\n");
  EXPECT_EQ(client.ReadReply(), "error\r\n");
  EXPECT_EQ(client.ReadReply(), "ERROR, invalid server port\r\n");
}

}  // namespace
}  // namespace halvane::testing
