// The announcer over in-process virtual servers and a list service on
// loopback, its schedule run on a manual clock.
#include "webpost/web_post.h"

#include <gtest/gtest.h>

#include "channels/channels.h"
#include "client/voice_client.h"
#include "support/recording_log.h"
#include "support/test_host.h"
#include "support/wait_until.h"
#include "transport/udp_endpoint.h"
#include "webpost/announcement.h"
#include "webpost/loopback_http.h"

namespace halvane {
namespace {

using testing::TLoopbackHttp;
using testing::WaitUntil;

// The manual clock counts in microseconds.
constexpr int64_t kSecond = 1'000'000;
// The wall clock (`Now`) is separate from the manual scheduling clock; uptimes are measured
// against it.
constexpr TDateTime kNow = 45000.5;  // a fixed wall-clock time for the uptimes

// Each case pairs public or clan with freeware or commercial. Password presence is sent as "1" or
// "0" at fixed positions 12 to 14 of the 20-field form.
TEST(Announcement, ServerTypeAndPasswordFields) {
  struct TCase {
    uint16_t type;
    bool password;
    const char *type1, *type2, *password_field;
  } cases[] = {
      {5, false, "clan", "freeware", "0"},
      {6, true, "public", "freeware", "1"},
      {2, false, "public", "commercial", "0"},
      {1, true, "clan", "commercial", "1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.type);
    TAnnouncedServer server;
    server.ServerType = c.type;
    server.HasPassword = c.password;
    const TFormFields form = AnnouncementForm(TAnnouncer{}, server);
    ASSERT_EQ(form.size(), 20u);
    EXPECT_EQ(form[12], (std::pair<std::string, std::string>{"server_password", c.password_field}));
    EXPECT_EQ(form[13], (std::pair<std::string, std::string>{"server_type1", c.type1}));
    EXPECT_EQ(form[14], (std::pair<std::string, std::string>{"server_type2", c.type2}));
  }
}

// The difference in days is converted to seconds and rounded to the nearest second. For example,
// 1.4 s gives 1 and 1.6 s gives 2. A start in the future gives 0, not a negative value.
TEST(Announcement, UptimeRoundedNeverNegative) {
  const TDateTime start = 45000.0;
  EXPECT_EQ(UptimeSeconds(start, start + 1.4 / 86400), 1u);
  EXPECT_EQ(UptimeSeconds(start, start + 1.6 / 86400), 2u);
  EXPECT_EQ(UptimeSeconds(start, start + 2.0), 172800u);
  EXPECT_EQ(UptimeSeconds(start, start - 5.0 / 86400), 0u);
}

// Two virtual servers, a list service and an announcer on a manual clock.
class WebPostTest : public ::testing::Test {
 protected:
  // Server A sets a password, a type, a user limit and a link URL containing '&'. Server B sets
  // only a name, so its body shows the default values.
  void SetUp() override {
    host_.Configure("server_cfg A", {{"ServerName", "Test & Co"},
                                     {"ServerPassword", "secret"},
                                     {"ServerType", "2"},
                                     {"ServerMaxUsers", "20"},
                                     {"WebPost_LinkURL", "http://x.example/?a=1&b=2"}});
    host_.Configure("server_cfg B", {{"ServerName", "Plain"}});
    a_ = host_.Start("server_cfg A");
    b_ = host_.Start("server_cfg B");
    ASSERT_TRUE(a_ && b_);
    settings_.AdminEmail = "ops@example.org";
    settings_.ISPName = "My ISP";
    settings_.TCPQueryPort = 51234;
    settings_.BoundToIp = "127.0.0.1";
  }

  std::unique_ptr<TWebPost> StartPost(
      const std::string& url, std::chrono::microseconds step = std::chrono::milliseconds(1)) {
    TWebPostOptions options;
    options.PostURL = url;
    options.Clock = &clock_;
    options.Now = [] { return kNow; };
    options.Step = step;
    const TServiceContext context{settings_, host_.list, host_.db, host_.host};
    std::unique_ptr<TWebPost> post = TWebPost::Create(context, options);
    EXPECT_TRUE(post);
    // The first wait counts from the clock as it is now.
    EXPECT_TRUE(post && WaitUntil([&] { return post->WaitsBegun() == 1; }));
    return post;
  }

  // Moves the clock to `micros` after the start and waits until the thread
  // has looked at it.
  void AdvanceTo(TWebPost& post, int64_t micros) {
    clock_.SetMicros(start_ + micros);
    // After moving the clock, this waits until the thread has read the new time. Otherwise a
    // "nothing posted yet" check could pass only because the thread had not looked yet.
    ASSERT_TRUE(WaitUntil([&] { return post.ClockSeen() >= start_ + micros; }));
  }

  testing::TTestHost host_;
  TServerObject* a_ = nullptr;
  TServerObject* b_ = nullptr;
  TProcessSettings settings_;
  TManualClock clock_;
  // start_ is declared after clock_, so clock_ is built first and start_ reads a clock that
  // already exists.
  const int64_t start_ = clock_.NowMicros();
};

TEST_F(WebPostTest, OnePostPerServerWithTheTwentyFieldsInOrder) {
  // Uptimes against the fixed wall clock: an hour (rounded down from 3600.4
  // s) and a start in the future.
  host_.list.VisitServer("server_cfg A", [](TServerObject& s) {
    // A started 3600.4 s before kNow, so its uptime rounds to 3600. B starts 10 s after kNow, so
    // its uptime is clamped to 0.
    testing::RecordOf(s).StartTime = kNow - 3600.4 / 86400;
  });
  host_.list.VisitServer("server_cfg B", [](TServerObject& s) {
    testing::RecordOf(s).StartTime = kNow + 10.0 / 86400;
  });
  TVoiceClient player;
  ASSERT_TRUE(player.Open("127.0.0.1", testing::RecordOf(*b_).UDPEndpoint->LocalPort()));
  TClientLogin login;
  login.NickName = "player";
  auto answer = player.Login(login);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Result, 1);
  ASSERT_EQ(b_->Voice().PlayerCount(), 1u);
  // The channel count is read under the channel lock, the same way the announcer reads it.
  TChannels& channels = *testing::RecordOf(*a_).Channels;
  channels.LockChannels();
  const size_t channel_count = channels.List().size();
  channels.UnlockChannels();
  settings_.BoundToIp = "127.0.0.2";

  TLoopbackHttp list(&clock_);
  list.On("POST", "/index_webpost.php");
  list.Start();
  auto post = StartPost(list.Url("/index_webpost.php"));
  AdvanceTo(*post, 150 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 2; }));
  // Destroying the announcer first guarantees that no further posts arrive while the recorded ones
  // are checked.
  post.reset();

  const auto seen = list.Seen();
  const std::string port_a = std::to_string(a_->Voice().Settings()->ServerUDPPort);
  const std::string port_b = std::to_string(b_->Voice().Settings()->ServerUDPPort);
  // Values are percent-encoded: '@' as %40, space as %20, '&' as %26. The password field sends
  // only "1" and never the password itself.
  EXPECT_EQ(seen[0].Body,
            "server_adminemail=ops%40example.org&server_isplinkurl=na&server_ispname=My%20ISP"
            "&server_ispcountry=Earth&server_platform=Win32&server_version_major=2"
            "&server_version_minor=0&server_version_release=17&server_version_build=17"
            "&server_port=" +
                port_a +
                "&server_name=Test%20%26%20Co&server_uptime=3600&server_password=1"
                "&server_type1=public&server_type2=freeware&clients_current=0"
                "&clients_maximum=20&channels_current=" +
                std::to_string(channel_count) +
                "&server_linkurl=http%3A%2F%2Fx.example%2F%3Fa%3D1%26b%3D2"
                "&server_queryport=51234");
  EXPECT_EQ(seen[1].Body,
            "server_adminemail=ops%40example.org&server_isplinkurl=na&server_ispname=My%20ISP"
            "&server_ispcountry=Earth&server_platform=Win32&server_version_major=2"
            "&server_version_minor=0&server_version_release=17&server_version_build=17"
            "&server_port=" +
                port_b +
                "&server_name=Plain&server_uptime=0&server_password=0"
                "&server_type1=clan&server_type2=freeware&clients_current=1"
                "&clients_maximum=12&channels_current=" +
                std::to_string(channel_count) + "&server_linkurl=&server_queryport=51234");
  for (const auto& request : seen) {
    EXPECT_EQ(request.Path, "/index_webpost.php");
    EXPECT_EQ(request.ContentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(request.RemoteAddr, "127.0.0.2");  // BoundToIp
    EXPECT_EQ(request.Body.find("secret"), std::string::npos);
  }
  player.Logout();
}

TEST_F(WebPostTest, FirstAfter150SecondsThenEvery300) {
  TLoopbackHttp list(&clock_);
  list.On("POST", "/index_webpost.php");
  list.Start();
  auto post = StartPost(list.Url("/index_webpost.php"));
  EXPECT_EQ(post->Describe(), "server list announcements to " + list.Url("/index_webpost.php") +
                                  ", first after 150 s, then every 300 s");

  // A quarter second before the 150 s mark, nothing has been posted. The thread has seen this time
  // because AdvanceTo waited for it.
  AdvanceTo(*post, 149'750'000);
  EXPECT_EQ(list.Count(), 0u);
  AdvanceTo(*post, 150 * kSecond);
  // At 150 s, one cycle posts once for each of the two servers.
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return post->WaitsBegun() == 2; }));  // the next wait has begun

  AdvanceTo(*post, 300 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return post->WaitsBegun() == 3; }));
  AdvanceTo(*post, 449'750'000);
  EXPECT_EQ(list.Count(), 2u);
  AdvanceTo(*post, 450 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 4; }));
  for (const auto& request : list.Seen()) {
    // The clock stands still during a cycle, so every recorded post carries exactly 150 s or 450
    // s.
    EXPECT_TRUE(request.ClockMicros == start_ + 150 * kSecond ||
                request.ClockMicros == start_ + 450 * kSecond);
  }
  ASSERT_TRUE(WaitUntil([&] { return post->WaitsBegun() == 4; }));

  // A stop in the middle of a wait ends the thread with the clock standing
  // still, and nothing more is posted.
  AdvanceTo(*post, 500 * kSecond);
  post->RequestStop();
  EXPECT_TRUE(WaitUntil([&] { return post->Ended(); }));
  // Moving the clock far ahead after the stop must cause no post, because the thread has already
  // ended.
  clock_.SetMicros(start_ + 3600 * kSecond);
  post.reset();
  EXPECT_EQ(list.Count(), 4u);
}

TEST_F(WebPostTest, StopEndsAWaitWithoutWaitingForTheStep) {
  // The post URL is never reached. The one-hour Step only checks that RequestStop ends a wait at
  // once, instead of after the step.
  auto post = StartPost("http://127.0.0.1:1/index_webpost.php", std::chrono::hours(1));
  post->RequestStop();
  EXPECT_TRUE(WaitUntil([&] { return post->Ended(); }));
}

TEST_F(WebPostTest, StopAbortsAnUnansweredPost) {
  TLoopbackHttp list(&clock_);
  list.On("POST", "/index_webpost.php", list.Held());
  list.Start();
  auto post = StartPost(list.Url("/index_webpost.php"));
  AdvanceTo(*post, 150 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 1; }));
  // Well within the 3 s a silent list could otherwise hold the request.
  std::atomic<bool> released{false};
  // The reset runs on another thread so the test can bound it to 2 s. If the abort hung, the test
  // would fail instead of blocking.
  std::thread stopping([&] {
    post.reset();
    released = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return released.load(); }, std::chrono::seconds(2)));
  stopping.join();
  // Releasing the held handler lets the server thread finish, so list.Stop can join it.
  list.Release();
  list.Stop();
  EXPECT_EQ(list.Count(), 1u);  // the second server was not announced after the stop
}

TEST_F(WebPostTest, ServerStoppedMeanwhileGetsAnEmptyForm) {
  TLoopbackHttp list(&clock_);
  list.On("POST", "/index_webpost.php", list.Held());
  list.Start();
  auto post = StartPost(list.Url("/index_webpost.php"));
  AdvanceTo(*post, 150 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 1; }));  // A's post, held
  // B is stopped while A's post is held. When B's turn comes, it gets an empty body instead of a
  // form.
  EXPECT_TRUE(host_.list.StopServer("server_cfg B"));
  list.Release();
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 2; }));
  const auto seen = list.Seen();
  EXPECT_NE(seen[0].Body.find("server_name=Test%20%26%20Co"), std::string::npos);
  EXPECT_EQ(seen[1].Body, "");
}

TEST_F(WebPostTest, FailedPostsAreIgnored) {
  // A list that answers 500: every server is still posted, cycle after cycle.
  TLoopbackHttp list(&clock_);
  // A 500 reply from the list must not stop the cycle: both servers are posted again at 450 s.
  list.On("POST", "/index_webpost.php",
          [](const auto&, httplib::Response& reply) { reply.status = 500; });
  list.Start();
  auto post = StartPost(list.Url("/index_webpost.php"));
  AdvanceTo(*post, 150 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return post->WaitsBegun() == 2; }));
  AdvanceTo(*post, 300 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return post->WaitsBegun() == 3; }));
  AdvanceTo(*post, 450 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 4; }));
}

TEST_F(WebPostTest, RefusedConnectionIsIgnored) {
  // Each post fails with a refused connection, yet the thread keeps waiting and cycling and does
  // not end.
  auto post = StartPost("http://127.0.0.1:" + std::to_string(testing::ClosedTcpPort()) +
                        "/index_webpost.php");
  AdvanceTo(*post, 150 * kSecond);
  // Both posts failed; the thread goes on to its next wait and cycle.
  ASSERT_TRUE(WaitUntil([&] { return post->WaitsBegun() == 2; }));
  AdvanceTo(*post, 300 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return post->WaitsBegun() == 3; }));
  EXPECT_FALSE(post->Ended());
}

TEST_F(WebPostTest, UnusablePostUrlIsLoggedAndNothingRuns) {
  testing::TLogRecorder recorder;
  TWebPostOptions options;
  options.PostURL = "serverlist.example.org/index_webpost.php";
  const TServiceContext context{settings_, host_.list, host_.db, host_.host};
  EXPECT_EQ(TWebPost::Create(context, options), nullptr);
  EXPECT_TRUE(recorder.Log().Contains(
      "web post: PostURL is not an http:// or https:// URL, nothing is announced: "
      "serverlist.example.org/index_webpost.php"));
}

}  // namespace
}  // namespace halvane
