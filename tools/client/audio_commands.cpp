// halvane-client speak, hear and echo: real sound through the server, as
// GSM 06.10 in the client's voice frame layout (audio/voice_layout.h).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "audio/echo_bot.h"
#include "audio/hear_mixer.h"
#include "audio/pacer.h"
#include "audio/voice_layout.h"
#include "client/protocol_text.h"
#include "client/requests.h"
#include "client_commands.h"
#include "common/clock.h"
#include "protocol/voice_frames.h"
#include "stop_signal.h"

namespace halvane {

namespace {

// Implements three voice commands on a logged-in session. RunSpeak encodes samples into GSM
// datagrams and sends them at their real-time pace through RunPaced, optionally looping and
// leaving out a set share. RunHear feeds received voice into a THearMixer and writes its blocks to
// one mixed file and to a file per speaker. RunEcho hands received voice to a TEchoBot and sends
// back what it releases. Speak and hear can record raw frames and show throttled progress; all
// three print a text or JSON summary, and a removal or lost connection is reported through
// SessionEndStatus.
constexpr int64_t kProgressMicros = 250000;

double Ms(int64_t micros) {
  return static_cast<double>(micros) / 1000.0;
}

std::string Fixed(double value, int digits) {
  char text[64];
  // Rounds to digits decimals; a longer result is cut by snprintf to 63 characters.
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Progress on one terminal line, rewritten in place; nothing when stdout is
// not a terminal or the output is JSON.
class TProgress {
 public:
  // Progress is shown only for text output to a terminal, so piped or JSON output carries no
  // control codes.
  explicit TProgress(bool json) : on_(!json && isatty(STDOUT_FILENO)) {}
  void Show(int64_t now, const std::string& line) {
    // Updates at most every 250 ms; last_ starts at 0, so the first call with a clock reading past
    // that shows at once.
    if (!on_ || now - last_ < kProgressMicros) return;
    last_ = now;
    // \r returns to the line start and ESC [K erases what a longer previous line left behind.
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    shown_ = true;
  }
  void Done() {
    // Ends the rewritten line so later output starts on a line of its own.
    if (shown_) std::printf("\n");
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  int64_t last_ = 0;
};

std::unique_ptr<TFrameWriter> OpenFrames(const std::string& path, std::ofstream& out) {
  if (path.empty()) return nullptr;
  // Truncates an existing file. The writer is built on out, so callers declare the stream before
  // the writer, and it is destroyed after it.
  out.open(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EFrameFile("frame file: cannot create " + path);
  return std::make_unique<TFrameWriter>(out);
}

// Where `now` is, as "elapsed / total".
std::string Elapsed(int64_t micros, double total_seconds) {
  // Example: 12,340,000 µs with a 60 s total gives "12.3 / 60.0 s"; a total of 0, as when looping
  // or with no duration, gives "12.3 s".
  std::string text = Fixed(static_cast<double>(micros) / 1e6, 1);
  if (total_seconds > 0) text += " / " + Fixed(total_seconds, 1);
  return text + " s";
}

bool GoneFromServer(TClientSession& session) {
  return !session.Client().Connected() || session.Removed();
}

int SessionEndStatus(const TClientOptions& options, TClientSession& session) {
  // Removal is checked first and counts as a refusal; only a dropped connection without removal is
  // reported as no answer.
  if (session.Removed()) {
    PrintFailure(options, "removed from the server");
    return kExitRefused;
  }
  if (!session.Client().Connected()) {
    PrintFailure(options, "connection to the server lost");
    return kExitNoAnswer;
  }
  return kExitOk;
}

std::string ChannelText(const TClientSession& session) {
  const TChannelInfo* here = session.View().FindChannel(session.ChannelId());
  // A channel id missing from the view is shown with the name "?".
  return "\"" + (here ? here->Name : std::string("?")) + "\" (id " +
         std::to_string(session.ChannelId()) + ")";
}

// A name for a file: the nick's letters, digits, '-' and '_', the rest '_'.
std::string FileSafe(const std::string& nick) {
  std::string out;
  // The unsigned char keeps isalnum defined for bytes above 127; in the default C locale each such
  // byte, such as each byte of a UTF-8 letter, becomes '_'.
  for (unsigned char c : nick) out += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
  return out;
}

std::string SplitPath(const std::string& path, uint32_t speaker, const std::string& nick) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot counts as an extension only after the last slash. Example: "out/rec.wav", speaker 7,
  // nick "Ann B" gives "out/rec-7-Ann_B.wav"; "my.d/rec" gives "my.d/rec-7-Ann_B".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_ext ? path.substr(0, dot) : path;
  const std::string ext = has_ext ? path.substr(dot) : "";
  return stem + "-" + std::to_string(speaker) + (nick.empty() ? "" : "-" + FileSafe(nick)) + ext;
}

}  // namespace

int RunSpeak(const TClientOptions& options, TClientSession& session,
             const std::vector<int16_t>& samples) {
  int codec = options.Codec;
  // A negative codec option means the channel's codec; a channel missing from the view gives -1,
  // passed to CodecRefusal like any other. An explicit codec is not checked here.
  if (codec < 0) {
    const TChannelInfo* here = session.View().FindChannel(session.ChannelId());
    codec = here ? here->Codec : -1;
    if (auto refusal = CodecRefusal(codec)) {
      PrintFailure(options, "channel " + ChannelText(session) + ": " + *refusal);
      return kExitBadArguments;
    }
  }
  std::vector<TVoiceTarget> targets;
  // On failure nothing is sent and the status is kExitRefused. An empty list sends to the channel,
  // a non-empty one to those targets.
  if (!ResolveTargets(options, session, targets)) return kExitRefused;
  const uint8_t selector = targets.empty() ? kVoiceToChannel : kVoiceToList;

  const std::vector<TVoiceDatagram> datagrams = EncodeSpeech(samples, static_cast<uint8_t>(codec));
  const size_t per = GsmFramesPerDatagram(codec);
  const size_t frames_per_pass = datagrams.size() * per;
  // A loop has no end, so the total is 0 and progress shows elapsed time only.
  const double total_seconds =
      options.Loop ? 0 : static_cast<double>(frames_per_pass) * kGsmFrameMicros / 1e6;
  std::ofstream frames_out;
  std::unique_ptr<TFrameWriter> frames = OpenFrames(options.FramesFile, frames_out);
  // Dropping on purpose leaves out each datagram that keeps the share of
  // those left out at DropPercent: exactly that share, spread evenly, the
  // same ones on every run.
  double drop_credit = 0;
  TProgress progress(options.Json);

  const TClock& clock = SystemClock();
  const int64_t start = clock.NowMicros();
  uint64_t sent = 0;
  uint64_t dropped = 0;
  bool gone = false;
  auto wait_until = [&](int64_t due) {
    // Sleeps at most 100 ms per call and not at all once due, so a single call never blocks longer
    // than that.
    const int64_t left = std::min<int64_t>(due - clock.NowMicros(), 100000);
    if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
  };
  auto send = [&](uint64_t k) {
    const int64_t at = clock.NowMicros();
    // Without looping the run ends after the last datagram; with it k keeps wrapping through the
    // list.
    if (!options.Loop && k >= datagrams.size()) return false;
    const TVoiceDatagram& d = datagrams[k % datagrams.size()];
    const uint64_t pass = k / datagrams.size();
    // Frame numbers keep rising across passes and wrap at 65536. Example: 50 datagrams of 4 frames
    // make 200 frames a pass, so k = 53 sends datagram 3, numbered its FirstFrame plus 200.
    const auto number = static_cast<uint16_t>(d.FirstFrame + pass * frames_per_pass);
    // Example: at 25 the credit runs 25, 50, 75, 100, so every fourth datagram is dropped and the
    // credit returns to 0. A dropped datagram still uses up its k and frame numbers, leaving a gap
    // the receiver sees.
    drop_credit += options.DropPercent;
    if (drop_credit >= 100) {
      drop_credit -= 100;
      ++dropped;
    } else {
      session.Client().SendVoice(selector, VoicePayload(targets, d.Data), d.Codec, number);
      if (frames) {
        // Recorded times are milliseconds since start, with this client as speaker; dropped
        // datagrams are not recorded.
        frames->Write(static_cast<uint32_t>((at - start) / 1000), session.PlayerId(), d.Data);
      }
      ++sent;
    }
    // Nothing the server says is needed here, but the inbox must not grow
    // for ever during a long file.
    while (session.Next(std::chrono::milliseconds(0))) {
    }
    // Stops pacing at once; the exit status is taken from the session after the closing pause.
    if (GoneFromServer(session)) {
      gone = true;
      return false;
    }
    progress.Show(clock.NowMicros(), Elapsed(clock.NowMicros() - start, total_seconds) +
                                         "  frames sent " + std::to_string(sent * per) + "  lost " +
                                         std::to_string(dropped * per));
    return true;
  };
  // The period is per times kGsmFrameMicros, the playing time of one datagram.
  const TPaceStats paced = RunPaced(clock, static_cast<int64_t>(per) * kGsmFrameMicros, wait_until,
                                    send, [] { return StopRequested(); });
  progress.Done();
  // Voice is not acknowledged: give the last datagrams time to leave before
  // the logout closes the connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (gone) return SessionEndStatus(options, session);

  // Seconds are paced.Sent times frames per datagram times the GSM frame duration.
  const double seconds = static_cast<double>(paced.Sent * per) * kGsmFrameMicros / 1e6;
  if (options.Json) {
    std::printf(
        "{\"codec\":%d,\"seconds\":%s,\"datagrams_sent\":%llu,\"datagrams_dropped\":%llu,"
        "\"frames_sent\":%llu,\"drift_ms\":%s,\"max_late_ms\":%s}\n",
        codec, Fixed(seconds, 3).c_str(), static_cast<unsigned long long>(sent),
        static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(sent * per),
        Fixed(Ms(paced.DriftMicros()), 3).c_str(), Fixed(Ms(paced.MaxLateMicros), 3).c_str());
  } else {
    std::printf(
        "spoke %.2f s as %s: %llu datagrams (%llu frames) sent, %llu dropped; drift %.3f ms, "
        "latest send %.3f ms behind its time\n",
        seconds, CodecName(static_cast<uint16_t>(codec)).c_str(),
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(sent * per),
        static_cast<unsigned long long>(dropped), Ms(paced.DriftMicros()), Ms(paced.MaxLateMicros));
  }
  return kExitOk;
}

int RunHear(const TClientOptions& options, TClientSession& session, TAudioFileWriter* mix) {
  if (!options.Json) {
    std::printf("hearing as id %u in %s\n", session.PlayerId(), ChannelText(session).c_str());
    std::fflush(stdout);
  }
  std::ofstream frames_out;
  std::unique_ptr<TFrameWriter> frames = OpenFrames(options.FramesFile, frames_out);
  const TClock& clock = SystemClock();
  const int64_t start = clock.NowMicros();
  // A duration of 0 or less records until stopped or until the session ends.
  const int64_t end = options.DurationSeconds > 0
                          ? start + static_cast<int64_t>(options.DurationSeconds * 1e6)
                          : INT64_MAX;
  THearOptions hear_options;
  hear_options.Split = options.Split;
  // JitterMs is widened to 64 bits before scaling to microseconds.
  hear_options.JitterMicros = int64_t{options.JitterMs} * 1000;
  THearMixer mixer(start, hear_options);
  std::map<uint32_t, std::unique_ptr<TAudioFileWriter>> tracks;
  TProgress progress(options.Json);

  auto emit = [&](int64_t now) {
    THearMixer::TBlock block = mixer.Emit(now);
    if (mix) mix->Write(block.Mix);
    for (auto& [speaker, samples] : block.Tracks) {
      // A speaker's file is created on the first block carrying its track and named with its nick
      // if the view knows it then; a later nick change does not rename it.
      std::unique_ptr<TAudioFileWriter>& writer = tracks[speaker];
      if (!writer) {
        const TPlayerInfo* player = session.View().FindPlayer(speaker);
        writer = std::make_unique<TAudioFileWriter>(
            SplitPath(options.File, speaker, player ? player->NickName : ""), kVoiceSampleRate);
        // Every track starts with the recording, so that they line up.
        writer->Write(std::vector<int16_t>(static_cast<size_t>(block.Start), 0));
      }
      writer->Write(samples);
    }
  };
  while (!StopRequested()) {
    const int64_t now = clock.NowMicros();
    if (now >= end) break;
    const int64_t wait = std::min<int64_t>(20000, end - now);
    // The wait is rounded up to whole milliseconds, so a remainder under 1 ms is not turned into a
    // 0 ms poll. Example: 1500 µs waits 2 ms.
    PacketPtr packet = session.Next(std::chrono::milliseconds((wait + 999) / 1000));
    // An empty wait ends the run only when the connection is gone or the player was removed.
    if (!packet && GoneFromServer(session)) break;
    // Everything that has come in goes into the buffer before the next
    // block is written: after a pause of this process, frames still queued
    // here are not late.
    for (; packet; packet = session.Next(std::chrono::milliseconds(0))) {
      TDecoded<TVoiceS2C> frame = Decode<TVoiceS2C>(*packet);
      // Packets that are not voice are skipped.
      if (!frame) continue;
      const TPlayerInfo* speaker = session.View().FindPlayer(frame->SpeakerId);
      // With a speaker filter, frames from speakers the view cannot name are dropped too.
      if (!options.Speaker.empty() && !(speaker && speaker->NickName == options.Speaker)) continue;
      // Each frame is stamped with its own arrival time.
      const int64_t at = clock.NowMicros();
      mixer.Add(at, frame->SpeakerId, frame->AttributeByte, frame->AttributeWord, frame->Data);
      if (frames) {
        frames->Write(static_cast<uint32_t>((at - start) / 1000), frame->SpeakerId, frame->Data);
      }
    }
    // Checked after draining, so frames already received are still added; the final emit below
    // writes them.
    if (session.Removed()) break;
    // Clamped to end so no block reaches past the requested duration.
    const int64_t at = std::min(clock.NowMicros(), end);
    emit(at);
    const THearStats& s = mixer.Stats();
    progress.Show(at, Elapsed(at - start, options.DurationSeconds) + "  frames " +
                          std::to_string(s.Played) + "  lost " +
                          std::to_string(s.Concealed + s.Late));
  }
  // A recording with --duration is exactly that long.
  emit(std::min(clock.NowMicros(), end));
  progress.Done();
  if (mix) mix->Close();
  for (auto& [speaker, writer] : tracks) writer->Close();

  const THearStats& s = mixer.Stats();
  // Length comes from the samples the mixer emitted, not from wall time.
  const double seconds = static_cast<double>(mixer.SamplesEmitted()) / kVoiceSampleRate;
  if (options.Json) {
    std::printf(
        "{\"seconds\":%s,\"datagrams\":%llu,\"frames_played\":%llu,\"frames_concealed\":%llu,"
        "\"frames_late\":%llu,\"undecodable\":%llu,\"files\":%zu}\n",
        Fixed(seconds, 3).c_str(), static_cast<unsigned long long>(s.Datagrams),
        static_cast<unsigned long long>(s.Played), static_cast<unsigned long long>(s.Concealed),
        static_cast<unsigned long long>(s.Late), static_cast<unsigned long long>(s.Undecodable),
        mix ? size_t{1} : tracks.size());
  } else {
    std::printf(
        "heard %.2f s: %llu datagrams, %llu frames played, %llu lost and concealed, %llu late, "
        "%llu not decodable\n",
        seconds, static_cast<unsigned long long>(s.Datagrams),
        static_cast<unsigned long long>(s.Played), static_cast<unsigned long long>(s.Concealed),
        static_cast<unsigned long long>(s.Late), static_cast<unsigned long long>(s.Undecodable));
  }
  // Ending by duration or stop gives kExitOk unless the session was removed or lost.
  return SessionEndStatus(options, session);
}

int RunEcho(const TClientOptions& options, TClientSession& session) {
  if (!options.Json) {
    std::printf("echoing as id %u in %s\n", session.PlayerId(), ChannelText(session).c_str());
    std::fflush(stdout);
  }
  const TClock& clock = SystemClock();
  const int64_t start = clock.NowMicros();
  const int64_t end = options.DurationSeconds > 0
                          ? start + static_cast<int64_t>(options.DurationSeconds * 1e6)
                          : INT64_MAX;
  TEchoBot bot;
  while (!StopRequested()) {
    int64_t now = clock.NowMicros();
    if (now >= end) break;
    // Wakes at the bot's next due time or the end, whichever is first, capped at 100 ms; a time
    // already passed gives a 0 ms poll.
    const int64_t wake = std::min(bot.NextWake(), end);
    const int64_t wait = wake <= now ? 0 : std::min<int64_t>(wake - now, 100000);
    PacketPtr packet = session.Next(std::chrono::milliseconds((wait + 999) / 1000));
    if (!packet && GoneFromServer(session)) break;
    for (; packet; packet = session.Next(std::chrono::milliseconds(0))) {
      // Every decoded voice frame goes to the bot, stamped with its arrival time.
      TDecoded<TVoiceS2C> frame = Decode<TVoiceS2C>(*packet);
      if (frame) {
        bot.Add(clock.NowMicros(), frame->SpeakerId, frame->AttributeByte, frame->AttributeWord,
                frame->Data);
      }
    }
    now = clock.NowMicros();
    if (session.Removed()) break;
    // Whatever the bot has ready at now is sent to the channel, with its first frame as the frame
    // number.
    for (const TVoiceDatagram& d : bot.Poll(now)) {
      session.Client().SendVoice(kVoiceToChannel, d.Data, d.Codec, d.FirstFrame);
    }
  }
  const TEchoStats& s = bot.Stats();
  if (options.Json) {
    std::printf("{\"sentences\":%llu,\"frames_sent\":%llu,\"dropped\":%llu}\n",
                static_cast<unsigned long long>(s.Sentences),
                static_cast<unsigned long long>(s.FramesSent),
                static_cast<unsigned long long>(s.Dropped));
  } else {
    std::printf("echoed %llu sentences (%llu frames), %llu dropped\n",
                static_cast<unsigned long long>(s.Sentences),
                static_cast<unsigned long long>(s.FramesSent),
                static_cast<unsigned long long>(s.Dropped));
  }
  return SessionEndStatus(options, session);
}

}  // namespace halvane
