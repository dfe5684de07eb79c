// The command line of halvane-client: what each accepted line means, and a
// one-line refusal for each kind of mistake.
#include "client_options.h"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/codes.h"

namespace halvane {
namespace {

// ParseClientArgs either returns the options or throws EClientArgs, which both tests catch to tell
// an acceptance from a refusal.
TClientOptions Parse(std::vector<std::string> args) {
  return ParseClientArgs(args);
}

TEST(ClientOptions, DefaultsOfAPlainLogin) {
  // A lone command leaves every other field at its default: loopback host, port 8767, a fixed
  // nickname, no account and a 3000 ms timeout.
  TClientOptions o = Parse({"login"});
  EXPECT_EQ(o.Command, "login");
  EXPECT_EQ(o.Session.Host, "127.0.0.1");
  EXPECT_EQ(o.Session.Port, 8767);
  EXPECT_EQ(o.Session.Login.NickName, "halvane-client");
  EXPECT_EQ(o.Session.Login.LogInName, "");
  EXPECT_EQ(o.Session.Login.Password, "");
  EXPECT_EQ(o.Session.Login.ServerPasswordFlag, 0);
  EXPECT_EQ(o.Session.Timeout, std::chrono::milliseconds(3000));
  EXPECT_FALSE(o.Json);
}

TEST(ClientOptions, AcceptedLines) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const TClientOptions&)> check;
  };
  // Each case runs its own checks on the parsed result; only the fields a case names are checked.
  const Case cases[] = {
      {{"login", "--host", "example", "--port=9000", "--nick", "Al", "--json", "--unique"},
       [](const TClientOptions& o) {
         // This case gives --port as --port=9000 and the other values as separate arguments, so
         // both forms are covered; --json and --unique are switches without values.
         EXPECT_EQ(o.Session.Host, "example");
         EXPECT_EQ(o.Session.Port, 9000);
         EXPECT_EQ(o.Session.Login.NickName, "Al");
         EXPECT_TRUE(o.Session.Login.MakeUnique);
         EXPECT_TRUE(o.Json);
       }},
      // Anonymous: the one password field carries the server password.
      {{"login", "--server-password", "srv"},
       [](const TClientOptions& o) {
         // Without --login the single Password field holds the server password and the flag stays
         // 0.
         EXPECT_EQ(o.Session.Login.Password, "srv");
         EXPECT_EQ(o.Session.Login.ServerPasswordFlag, 0);
       }},
      // Account: it carries the account password ...
      {{"login", "--login", "admin", "--password", "pw"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.Session.Login.LogInName, "admin");
         EXPECT_EQ(o.Session.Login.Password, "pw");
         // The flag is 0 here because no server password was given; given as well, and equal to
         // --password, it turns to 1 in the next case.
         EXPECT_EQ(o.Session.Login.ServerPasswordFlag, 0);
       }},
      // ... and asks for the server password check as well when both are given.
      {{"login", "--login", "admin", "--password", "pw", "--server-password", "pw"},
       [](const TClientOptions& o) { EXPECT_EQ(o.Session.Login.ServerPasswordFlag, 1); }},
      {{"login", "--channel", "Lobby", "--subchannel", "Sub", "--channel-password", "x"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.Session.Channel, "Lobby");
         EXPECT_EQ(o.Session.Subchannel, "Sub");
         EXPECT_EQ(o.Session.ChannelPassword, "x");
       }},
      {{"say", "--text", "hello there"},
       [](const TClientOptions& o) {
         // With neither --to-channel nor --to-channel-id, no channel target is set.
         EXPECT_EQ(o.Text, "hello there");
         EXPECT_TRUE(o.ToChannel.empty());
         EXPECT_FALSE(o.ToChannelId);
       }},
      {{"say", "--text=", "--to-channel-id", "0"},
       [](const TClientOptions& o) {
         // "--text=" gives an explicit empty text, and channel id 0 is stored as a present value
         // rather than as no target.
         EXPECT_EQ(o.Text, "");
         ASSERT_TRUE(o.ToChannelId);
         EXPECT_EQ(*o.ToChannelId, 0);
       }},
      {{"listen", "--duration", "2.5", "--count", "3"},
       [](const TClientOptions& o) {
         // Durations are read as decimals, counts as unsigned whole numbers.
         EXPECT_DOUBLE_EQ(o.DurationSeconds, 2.5);
         EXPECT_EQ(o.Count, 3u);
       }},
      {{"play", "--file", "f", "--rate", "0", "--to-player", "A", "--to-player", "B",
        "--to-channel", "C", "--to-player-id", "9", "--to-channel-id", "4"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.File, "f");
         // Rate 0 is the low end of the 0 to 1000 range; repeated --to-player options collect in
         // order, and names and ids land in separate lists.
         EXPECT_EQ(o.Rate, 0);
         EXPECT_EQ(o.ToPlayers, (std::vector<std::string>{"A", "B"}));
         EXPECT_EQ(o.ToChannels, (std::vector<std::string>{"C"}));
         EXPECT_EQ(o.ToPlayerIds, (std::vector<uint32_t>{9}));
         EXPECT_EQ(o.ToChannelIds, (std::vector<uint32_t>{4}));
       }},
      {{"record", "--file", "out", "--timeout", "500"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.File, "out");
         // --timeout is taken in milliseconds, and without --duration the duration stays 0.
         EXPECT_EQ(o.Session.Timeout, std::chrono::milliseconds(500));
         EXPECT_EQ(o.DurationSeconds, 0);
       }},
      {{"admin", "create-channel", "--name", "Lobby", "--flags", "moderated,Subchannels", "--codec",
        "2", "--max-users", "20", "--new-password", ""},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.Action, "create-channel");
         EXPECT_EQ(o.Admin.Name, "Lobby");
         // The comma-separated flag names are OR'ed together, here into 2 | 8 = 10, with the mixed
         // case of the names accepted.
         EXPECT_EQ(o.Admin.Flags, 2 | 8);
         EXPECT_EQ(o.Admin.Codec, 2);
         EXPECT_EQ(o.Admin.MaxUsers, 20);
         // An empty --new-password still counts as given, while --topic, never given, leaves Topic
         // unset.
         EXPECT_EQ(o.Admin.NewPassword, "");  // given, and empty
         EXPECT_FALSE(o.Admin.Topic);
       }},
      {{"admin", "set-flags", "--name", "X", "--flags", "17"},
       [](const TClientOptions& o) { EXPECT_EQ(o.Admin.Flags, 17); }},
      {{"admin", "grant", "--player", "bob", "--privilege", "auto-voice"},
       [](const TClientOptions& o) {
         // The privilege name selects both the request code and the bit: auto-voice is a channel
         // privilege with bit 4, while registered below is a player privilege with bit 2.
         EXPECT_EQ(o.Admin.PrivilegeCode, proto::kSetChannelPrivilege);
         EXPECT_EQ(o.Admin.PrivilegeBit, 4);
       }},
      {{"admin", "revoke", "--player", "bob", "--privilege", "registered"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.Admin.PrivilegeCode, proto::kSetPlayerPrivilege);
         EXPECT_EQ(o.Admin.PrivilegeBit, 2);
       }},
      {{"admin", "create-account", "--new-login", "c", "--new-password", "p", "--server-admin"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.Admin.NewLogin, "c");
         EXPECT_TRUE(o.Admin.ServerAdmin);
       }},
      {{"say", "--help"}, [](const TClientOptions& o) { EXPECT_EQ(o.Command, "help"); }},
      {{"speak", "--file", "a.flac"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.File, "a.flac");
         // Codec -1 leaves the choice to the channel, and without --target no player is addressed.
         EXPECT_EQ(o.Codec, -1);  // the channel's
         EXPECT_FALSE(o.Loop);
         EXPECT_EQ(o.DropPercent, 0);
         EXPECT_TRUE(o.ToPlayers.empty());
       }},
      {{"speak", "--file", "a.wav", "--codec", "2", "--loop", "--target", "player:Al:x", "--target",
        "channel:Lobby", "--frames", "f.hvf", "--drop-percent", "10", "--json"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.Codec, 2);
         EXPECT_TRUE(o.Loop);
         // Only the text after "player:" is the nick, later colons included, so "player:Al:x"
         // names "Al:x"; "channel:" targets go to ToChannels.
         EXPECT_EQ(o.ToPlayers, (std::vector<std::string>{"Al:x"}));
         EXPECT_EQ(o.ToChannels, (std::vector<std::string>{"Lobby"}));
         EXPECT_EQ(o.FramesFile, "f.hvf");
         EXPECT_DOUBLE_EQ(o.DropPercent, 10);
         EXPECT_TRUE(o.Json);
       }},
      {{"hear", "--file", "out.WAV", "--duration", "5", "--speaker", "Al", "--split", "--jitter",
        "400"},
       [](const TClientOptions& o) {
         EXPECT_EQ(o.JitterMs, 400);
         // The upper-case .WAV extension is accepted as an audio file type, and a jitter of 400
         // lies inside the 20 to 2000 range.
         EXPECT_EQ(o.File, "out.WAV");
         EXPECT_DOUBLE_EQ(o.DurationSeconds, 5);
         EXPECT_EQ(o.Speaker, "Al");
         EXPECT_TRUE(o.Split);
       }},
      {{"echo", "--duration", "60", "--json"},
       [](const TClientOptions& o) {
         // echo is its own command and takes a duration and --json.
         EXPECT_EQ(o.Command, "echo");
         EXPECT_DOUBLE_EQ(o.DurationSeconds, 60);
       }},
  };
  for (const Case& c : cases) {
    // Labels every failure inside this iteration with the arguments of its case.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      c.check(Parse(c.args));
    } catch (const EClientArgs& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

// Each case pairs arguments with a part of the expected message, not the whole text.
TEST(ClientOptions, RefusalsNameTheFault) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The edges shown: ports 0 and 65536 fall outside 1 to 65535, and --timeout 0, --duration -1,
  // --rate 1001, --drop-percent 101 and --jitter 5 fall outside their ranges; an option where the
  // admin action belongs leaves admin with no action; codecs 0, 1 and 4 are refused for want of an
  // encoder, while 9 is no voice codec at all; options valid for one command are refused by
  // another.
  const Case cases[] = {
      {{}, "no command"},
      {{"dance"}, "unknown command \"dance\""},
      {{"login", "--nick"}, "login: --nick needs a value"},
      {{"login", "--port", "0"}, "--port wants a whole number from 1 to 65535"},
      {{"login", "--port", "65536"}, "--port wants a whole number"},
      {{"login", "--port", "12ab"}, "--port wants a whole number"},
      {{"login", "--text", "x"}, "login: unknown option --text"},
      {{"login", "--json=1"}, "--json takes no value"},
      {{"login", "--nick", "a", "--nick", "b"}, "--nick given twice"},
      {{"login", "stray"}, "unexpected argument \"stray\""},
      {{"login", "--password", "pw"}, "--password is an account password and needs --login"},
      {{"login", "--login", "a", "--password", "x", "--server-password", "y"},
       "--server-password must equal --password"},
      {{"login", "--subchannel", "s"}, "--subchannel needs --channel"},
      {{"login", "--timeout", "0"}, "--timeout wants a whole number"},
      {{"say"}, "say: --text is required"},
      {{"say", "--text", "x", "--to-channel", "a", "--to-channel-id", "1"}, "name one channel"},
      {{"listen", "--duration", "-1"}, "--duration wants a number"},
      {{"listen", "--duration", "soon"}, "--duration wants a number"},
      {{"play"}, "play: --file is required"},
      {{"play", "--file", "f", "--rate", "1001"}, "--rate wants a number from 0 to 1000"},
      {{"play", "--file", "f", "--parent", "--to-player", "a"}, "--parent cannot be combined"},
      {{"play", "--file", "f", "--to-player-id", "x"}, "--to-player-id wants a whole number"},
      {{"record", "--file", "f", "--rate", "5"}, "record: unknown option --rate"},
      {{"admin"}, "admin: no action"},
      {{"admin", "--name", "x"}, "admin: no action"},
      {{"admin", "explode"}, "unknown action \"explode\""},
      {{"admin", "delete-channel"}, "admin delete-channel: --name is required"},
      {{"admin", "kick", "--player", "a", "--topic", "t"}, "--topic does not apply here"},
      {{"admin", "set-flags", "--name", "a", "--flags", "loud"}, "unknown flag \"loud\""},
      {{"admin", "set-flags", "--name", "a", "--flags", "70000"}, "--flags wants a number"},
      {{"admin", "grant", "--player", "a", "--privilege", "god"}, "unknown privilege \"god\""},
      {{"admin", "set-max-users", "--name", "a", "--max-users", "-3"}, "--max-users wants"},
      {{"speak"}, "speak: --file is required"},
      {{"speak", "--file", "a.wav", "--codec", "0"},
       "speak: codec 0 (CELP 5.1) has no encoder in this client; use --codec 2 (GSM 14.8) or 3 "
       "(GSM 16.4)"},
      {{"speak", "--file", "a.wav", "--codec", "1"}, "codec 1 (CELP 6.3) has no encoder"},
      {{"speak", "--file", "a.wav", "--codec", "4"}, "codec 4 (Windows CELP 5.2) has no encoder"},
      {{"speak", "--file", "a.wav", "--codec", "9"}, "codec 9 is not a voice codec"},
      {{"speak", "--file", "a.wav", "--codec", "gsm"}, "--codec wants a whole number"},
      {{"speak", "--file", "a.wav", "--target", "Al"},
       "--target wants player:NICK or channel:NAME"},
      {{"speak", "--file", "a.wav", "--target", "player:"}, "--target wants player:NICK"},
      {{"speak", "--file", "a.wav", "--drop-percent", "101"}, "--drop-percent wants a number"},
      {{"speak", "--file", "a.wav", "--split"}, "speak: unknown option --split"},
      {{"hear"}, "hear: --file is required"},
      {{"hear", "--file", "out.mp3"}, "out.mp3: unknown audio file type"},
      {{"hear", "--file", "out.wav", "--loop"}, "hear: unknown option --loop"},
      {{"hear", "--file", "out.wav", "--jitter", "5"},
       "--jitter wants a whole number from 20 to 2000"},
      {{"echo", "--file", "x.wav"}, "echo: unknown option --file"},
      {{"admin", "kick", "--player", "a", "--codec", "2"}, "--codec does not apply here"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.args);
      // Reaching this line means Parse returned normally, so the case was accepted when it should
      // have been refused.
      ADD_FAILURE() << ::testing::PrintToString(c.args) << ": accepted";
    } catch (const EClientArgs& e) {
      const std::string message = e.what();
      // A substring match lets each case name only the telling part of the message.
      EXPECT_NE(message.find(c.message), std::string::npos)
          << ::testing::PrintToString(c.args) << ": " << message;
      // Every refusal must be a single line beginning with the program name; rfind at position 0
      // tests that prefix.
      EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
      EXPECT_EQ(message.rfind("halvane-client", 0), 0u) << message;
    }
  }
}

}  // namespace
}  // namespace halvane
