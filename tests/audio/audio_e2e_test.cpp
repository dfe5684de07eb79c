// Real sound through a real halvane-server: a sentence spoken by espeak-ng,
// `halvane-client speak` into a channel, `halvane-client hear` by a second
// client, compared with what libgsm alone makes of the same sentence. And
// the bad input that must cost nothing on the wire.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <thread>

#include "audio/audio_file.h"
#include "audio/resampler.h"
#include "audio/similarity.h"
#include "audio/voice_layout.h"
#include "audio_signals.h"
#include "client/frame_file.h"
#include "e2e/client_process.h"
#include "harness/server_process.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::RunClient;
using testing::TClientProcess;
using testing::TClientResult;
using testing::TempDir;

constexpr const char* kSentence = "The quick brown fox jumps over the lazy dog, twice.";
// The listeners' buffer: larger than the default so that a busy machine (a
// sanitizer build, tests in parallel) pausing a listener does not make
// frames late; and the wait, after the speaker is done, for the last ones
// to be written.
constexpr const char* kJitterMs = "400";
constexpr auto kDrain = std::chrono::milliseconds(900);

bool HaveEspeak() {
  return std::system("command -v espeak-ng >/dev/null 2>&1") == 0;
}

// The file at 8 kHz as speak reads it, filled with silence to whole
// datagrams of `codec`, encoded and decoded by libgsm alone.
struct TReference {
  std::vector<uint8_t> Frames;
  std::vector<int16_t> Audio;
};
TReference Reference(const std::string& wav, uint8_t codec) {
  TAudioClip clip = ReadAudioFile(wav);
  std::vector<int16_t> samples = ToPcm16(Resample(clip.Samples, clip.SampleRate, kVoiceSampleRate));
  const size_t whole = GsmFramesPerDatagram(codec) * kGsmFrameSamples;
  samples.resize((samples.size() + whole - 1) / whole * whole, 0);
  TReference r;
  r.Frames = testing::ReferenceEncode(samples);
  r.Audio = testing::ReferenceDecode(r.Frames);
  return r;
}

std::vector<uint8_t> Joined(const std::vector<TVoiceFrame>& frames) {
  std::vector<uint8_t> out;
  for (const TVoiceFrame& f : frames) out.insert(out.end(), f.Data.begin(), f.Data.end());
  return out;
}

// Frames in a file still being written; its last one may be cut.
size_t FramesSoFar(const std::string& path) {
  try {
    return ReadFrameFile(path).size();
  } catch (const EFrameFile&) {
    return 0;
  }
}

uint64_t JsonNumber(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)"))) return ~0ull;
  return std::stoull(m[1]);
}

class AudioEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveEspeak())
      GTEST_SKIP() << "espeak-ng is not installed (scripts/deps --test installs it)";
    TServerProcessOptions options;
    options.Executable = testing::ServerExecutable();
    server_ = std::make_unique<TServerProcess>(options);
    ASSERT_TRUE(server_->Start()) << server_->Error();
    speech_ = dir_.File("speech.wav");
    const std::string say = "espeak-ng -w " + speech_ + " '" + kSentence + "'";
    ASSERT_EQ(std::system(say.c_str()), 0) << say;
  }

  std::vector<std::string> Args(const std::string& command, const std::string& nick,
                                std::vector<std::string> more) const {
    std::vector<std::string> args{command, "--port", std::to_string(server_->Port()), "--nick",
                                  nick};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  struct TRun {
    TClientResult Spoke;
    TClientResult Heard;
    std::vector<TVoiceFrame> Sent;
    std::vector<TVoiceFrame> Received;
    std::vector<int16_t> Recording;
  };
  // `hear` from before `speak` starts until shortly after it ends.
  TRun SpeakAndHear(std::vector<std::string> speak_options) {
    TRun run;
    TClientProcess hear(dir_.Path(), "hear",
                        Args("hear", "Ear",
                             {"--file", dir_.File("heard.wav"), "--frames", dir_.File("heard.hvf"),
                              "--jitter", kJitterMs}));
    EXPECT_TRUE(hear.WaitForOutput("hearing as")) << hear.Err();
    speak_options.insert(speak_options.end(),
                         {"--file", speech_, "--frames", dir_.File("sent.hvf"), "--json"});
    run.Spoke = RunClient(dir_.Path(), Args("speak", "Mouth", speak_options));
    std::this_thread::sleep_for(kDrain);
    hear.Signal(SIGINT);
    run.Heard = hear.Wait();
    run.Sent = ReadFrameFile(dir_.File("sent.hvf"));
    run.Received = ReadFrameFile(dir_.File("heard.hvf"));
    run.Recording = ToPcm16(ReadAudioFile(dir_.File("heard.wav")).Samples);
    return run;
  }

  TempDir dir_;
  std::unique_ptr<TServerProcess> server_;
  std::string speech_;
};

TEST_F(AudioEndToEnd, SpokenSentenceIsHeardAsLibgsmAloneDecodesIt) {
  TRun run = SpeakAndHear({"--codec", "3"});
  ASSERT_EQ(run.Spoke.Status, 0) << run.Spoke.Err;
  ASSERT_EQ(run.Heard.Status, 0) << run.Heard.Err;
  EXPECT_EQ(JsonNumber(run.Spoke.Out, "datagrams_dropped"), 0u) << run.Spoke.Out;

  // The relay is lossless on loopback: every datagram, byte for byte, in
  // order, from the speaker.
  ASSERT_EQ(run.Received.size(), run.Sent.size());
  for (size_t i = 0; i < run.Sent.size(); ++i) {
    ASSERT_EQ(run.Received[i].Data, run.Sent[i].Data) << i;
    ASSERT_EQ(run.Received[i].SpeakerId, run.Sent[i].SpeakerId) << i;
  }
  const TReference reference = Reference(speech_, kCodecGsm164);
  EXPECT_EQ(Joined(run.Sent), reference.Frames);

  // The same frames decoded from the same state in the same order are the
  // same samples: anything but a perfect match means a frame was lost,
  // reordered or put in the wrong place. 60 dB leaves room for nothing
  // but rounding, of which there is none in 16-bit PCM.
  const TSimilarity s =
      CompareAligned(reference.Audio, run.Recording, static_cast<int64_t>(run.Recording.size()));
  std::printf("lossless: lag %lld samples, correlation %.6f, SNR %.1f dB\n",
              static_cast<long long>(s.Lag), s.Correlation, s.SnrDb);
  EXPECT_GE(s.SnrDb, 60.0);
  EXPECT_GE(s.Correlation, 0.9999);
  EXPECT_GE(run.Recording.size(), s.Lag + reference.Audio.size());
}

TEST_F(AudioEndToEnd, TenPercentOfTheDatagramsLostIsConcealedInPlace) {
  TRun run = SpeakAndHear({"--codec", "2", "--drop-percent", "10"});
  ASSERT_EQ(run.Spoke.Status, 0) << run.Spoke.Err;
  ASSERT_EQ(run.Heard.Status, 0) << run.Heard.Err;
  const uint64_t sent = JsonNumber(run.Spoke.Out, "datagrams_sent");
  const uint64_t dropped = JsonNumber(run.Spoke.Out, "datagrams_dropped");
  const TReference reference = Reference(speech_, kCodecGsm148);
  ASSERT_EQ((sent + dropped) * 4 * kGsmFrameBytes, reference.Frames.size()) << run.Spoke.Out;
  EXPECT_EQ(dropped, (sent + dropped) / 10) << run.Spoke.Out;
  ASSERT_EQ(run.Sent.size(), sent);
  ASSERT_EQ(run.Received.size(), sent);
  for (size_t i = 0; i < run.Sent.size(); ++i) ASSERT_EQ(run.Received[i].Data, run.Sent[i].Data);
  EXPECT_EQ(JsonNumber(run.Heard.Out, "frames_played"), ~0ull);  // text mode: no JSON

  // Lost speech cannot come back, but concealment keeps each frame in its
  // place: the whole sentence, and its last third alone, still line up
  // with the reference at one lag. A tenth of the frames replaced by faded
  // repeats costs the correlation about a tenth (measured: 0.93 for both);
  // had the losses been skipped instead, the last third would sit 80 ms
  // early for each loss before it, and speech shifted by even 40 ms
  // correlates below 0.5 (see the alignment tests). 0.75 holds the first
  // apart from the second with room on both sides.
  const TSimilarity s =
      CompareAligned(reference.Audio, run.Recording, static_cast<int64_t>(run.Recording.size()));
  const size_t third = reference.Audio.size() / 3;
  const TSimilarity tail =
      CompareAt(reference.Audio, run.Recording, s.Lag, 2 * third, reference.Audio.size());
  std::printf("10%% lost (%llu of %llu): correlation %.3f, last third %.3f, SNR %.1f dB\n",
              static_cast<unsigned long long>(dropped),
              static_cast<unsigned long long>(sent + dropped), s.Correlation, tail.Correlation,
              s.SnrDb);
  EXPECT_GE(s.Correlation, 0.75);
  EXPECT_GE(tail.Correlation, 0.75);
  EXPECT_GE(run.Recording.size(), s.Lag + reference.Audio.size());
}

TEST_F(AudioEndToEnd, EchoPlaysTheSentenceBackAndSplitTracksKeepSpeakersApart) {
  const std::string shorter = dir_.File("short.wav");
  ASSERT_EQ(std::system(("espeak-ng -w " + shorter + " 'Testing, one two three.'").c_str()), 0);
  TClientProcess all(dir_.Path(), "all",
                     Args("hear", "Ear",
                          {"--split", "--file", dir_.File("split.wav"), "--frames",
                           dir_.File("all.hvf"), "--jitter", kJitterMs}));
  TClientProcess only(dir_.Path(), "only",
                      Args("hear", "Ear2",
                           {"--speaker", "Echo", "--file", dir_.File("only.wav"), "--frames",
                            dir_.File("only.hvf"), "--jitter", kJitterMs}));
  TClientProcess echo(dir_.Path(), "echo", Args("echo", "Echo", {}));
  ASSERT_TRUE(all.WaitForOutput("hearing as")) << all.Err();
  ASSERT_TRUE(only.WaitForOutput("hearing as")) << only.Err();
  ASSERT_TRUE(echo.WaitForOutput("echoing as")) << echo.Err();
  TClientResult spoke = RunClient(
      dir_.Path(), Args("speak", "Mouth",
                        {"--file", shorter, "--codec", "2", "--frames", dir_.File("sent.hvf")}));
  ASSERT_EQ(spoke.Status, 0) << spoke.Err;
  const std::vector<TVoiceFrame> sent = ReadFrameFile(dir_.File("sent.hvf"));
  ASSERT_FALSE(sent.empty());
  // The echo comes 0.6 s after the sentence ends and takes as long as it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (FramesSoFar(dir_.File("only.hvf")) < sent.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(kDrain);
  for (TClientProcess* p : {&all, &only, &echo}) p->Signal(SIGINT);
  const TClientResult echoing = echo.Wait();
  EXPECT_NE(echoing.Out.find("echoed 1 sentences"), std::string::npos) << echoing.Out;
  ASSERT_EQ(all.Wait().Status, 0) << all.Err();
  ASSERT_EQ(only.Wait().Status, 0) << only.Err();

  // The echo is the sentence, byte for byte, from the bot; --speaker kept
  // the listener to it.
  const uint32_t mouth = sent.front().SpeakerId;
  const std::vector<TVoiceFrame> echoed = ReadFrameFile(dir_.File("only.hvf"));
  ASSERT_EQ(echoed.size(), sent.size());
  EXPECT_NE(echoed.front().SpeakerId, mouth);
  for (const TVoiceFrame& f : echoed) EXPECT_EQ(f.SpeakerId, echoed.front().SpeakerId);
  EXPECT_EQ(Joined(echoed), Joined(sent));
  EXPECT_EQ(ReadFrameFile(dir_.File("all.hvf")).size(), 2 * sent.size());

  // One file per speaker, of one length; each holds libgsm's decoding of
  // the sentence, the echo's 0.6 s after the speaker's last datagram (which
  // holds the sentence's last 80 ms).
  const std::vector<int16_t> reference = testing::ReferenceDecode(Joined(sent));
  const auto track = [&](uint32_t id, const std::string& nick) {
    return ToPcm16(
        ReadAudioFile(dir_.File("split-" + std::to_string(id) + "-" + nick + ".wav")).Samples);
  };
  const std::vector<int16_t> spoken = track(mouth, "Mouth");
  const std::vector<int16_t> played = track(echoed.front().SpeakerId, "Echo");
  ASSERT_EQ(spoken.size(), played.size());
  const TSimilarity first = CompareAligned(reference, spoken, static_cast<int64_t>(spoken.size()));
  const TSimilarity second = CompareAligned(reference, played, static_cast<int64_t>(played.size()));
  EXPECT_GE(first.SnrDb, 60.0);
  EXPECT_GE(second.SnrDb, 60.0);
  const int64_t gap = second.Lag - first.Lag - static_cast<int64_t>(reference.size());
  EXPECT_GE(gap, 8000 * (600 - 80) / 1000 - 400) << gap;
  EXPECT_LE(gap, 8000 * (600 - 80) / 1000 + 2400) << gap;
}

TEST_F(AudioEndToEnd, AChannelWithACelpCodecIsRefusedBeforeAnythingIsSent) {
  const std::string admin = server_->AdminPassword();
  TClientResult created = RunClient(
      dir_.Path(), {"admin", "create-channel", "--port", std::to_string(server_->Port()), "--login",
                    "admin", "--password", admin, "--name", "Celp", "--codec", "1"});
  ASSERT_EQ(created.Status, 0) << created.Err;
  TClientProcess record(dir_.Path(), "record",
                        Args("record", "Rec", {"--channel", "Celp", "--file", dir_.File("r.hvf")}));
  ASSERT_TRUE(record.WaitForOutput("recording as")) << record.Err();
  TClientResult spoke =
      RunClient(dir_.Path(), Args("speak", "Mouth", {"--channel", "Celp", "--file", speech_}));
  EXPECT_EQ(spoke.Status, 2);
  EXPECT_TRUE(std::regex_match(
      spoke.Err, std::regex("halvane-client speak: channel \"Celp\" \\(id [0-9]+\\): codec 1 "
                            "\\(CELP 6\\.3\\) has no encoder in this client; use --codec 2 "
                            "\\(GSM 14\\.8\\) or 3 \\(GSM 16\\.4\\)\n")))
      << spoke.Err;
  record.Signal(SIGINT);
  TClientResult recorded = record.Wait();
  EXPECT_NE(recorded.Out.find("recorded 0 frames"), std::string::npos) << recorded.Out;
}

// A UDP socket in place of a server: what reached it.
class TQuietPort {
 public:
  TQuietPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~TQuietPort() { ::close(fd_); }
  uint16_t Port() const { return port_; }
  bool Received() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(AudioBadInput, OneLineEachExitTwoAndNothingOnTheWire) {
  TempDir dir;
  testing::WriteFile(dir.File("notes.wav"), "minutes of the last meeting\n");
  {
    // A sample rate the resampler cannot take: 8000 Hz is 8000 times 1 Hz.
    SF_INFO info{};
    info.samplerate = 1;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(dir.File("slow.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const int16_t samples[4] = {1, 2, 3, 4};
    sf_write_short(f, samples, 4);
    sf_close(f);
  }
  TAudioFileWriter(dir.File("silent.wav"), 8000).Close();
  TQuietPort port;
  const std::string p = std::to_string(port.Port());
  struct Case {
    std::vector<std::string> args;
    std::string line;  // a regex for stderr
  };
  const Case cases[] = {
      {{"speak", "--file", dir.File("notes.wav")},
       "halvane-client speak: " + dir.File("notes.wav") +
           " is not an audio file libsndfile can read \\(.*\\)"},
      {{"speak", "--file", dir.File("absent.wav")},
       "halvane-client speak: cannot open " + dir.File("absent.wav") +
           ": No such file or directory"},
      {{"speak", "--file", dir.File("slow.wav")},
       "halvane-client speak: the resampler cannot convert 1 Hz to 8000 Hz \\(a factor of at "
       "most 256 either way\\)"},
      {{"speak", "--file", dir.File("silent.wav")},
       "halvane-client speak: " + dir.File("silent.wav") + " holds no sound"},
      {{"speak", "--file", dir.File("slow.wav"), "--codec", "4"},
       "halvane-client speak: codec 4 \\(Windows CELP 5\\.2\\) has no encoder in this client; "
       "use --codec 2 \\(GSM 14\\.8\\) or 3 \\(GSM 16\\.4\\)"},
      {{"hear", "--file", dir.File("out.mp3")},
       "halvane-client hear: " + dir.File("out.mp3") +
           ": unknown audio file type \\(use \\.wav, \\.flac, \\.ogg, \\.aiff or \\.au\\)"},
      {{"hear", "--file", dir.File("no/folder/out.wav")},
       "halvane-client hear: cannot create " + dir.File("no/folder/out.wav") + ": .*"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", p, "--timeout", "300"});
    TClientResult r = RunClient(dir.Path(), args);
    EXPECT_EQ(r.Status, 2) << ::testing::PrintToString(c.args) << r.Err;
    EXPECT_TRUE(std::regex_match(r.Err, std::regex(c.line + "\n"))) << r.Err;
    EXPECT_FALSE(port.Received()) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace halvane
