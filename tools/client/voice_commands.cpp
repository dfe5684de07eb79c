// halvane-client play and record.
#include <chrono>
#include <cstdio>
#include <thread>

#include "client/protocol_text.h"
#include "client/requests.h"
#include "client_commands.h"
#include "protocol/voice_frames.h"
#include "stop_signal.h"

namespace halvane {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Appends nick targets, player ids, channel names and then channel ids, in that order. It stops at
// the first unknown name with a message and returns false, leaving earlier targets in the vector.
// Numeric ids are added without any lookup.
bool ResolveTargets(const TClientOptions& options, const TClientSession& session,
                    std::vector<TVoiceTarget>& targets) {
  for (const std::string& nick : options.ToPlayers) {
    const TPlayerInfo* player = session.View().FindPlayerByNick(nick);
    if (!player) {
      PrintFailure(options, "no player named \"" + nick + "\" is visible");
      return false;
    }
    targets.push_back({kTargetPlayer, player->Id});
  }
  for (uint32_t id : options.ToPlayerIds) targets.push_back({kTargetPlayer, id});
  for (const std::string& name : options.ToChannels) {
    const TChannelInfo* channel = session.View().FindChannelByName(name);
    if (!channel) {
      PrintFailure(options, "no channel named \"" + name + "\"");
      return false;
    }
    targets.push_back({kTargetChannel, channel->Id});
  }
  for (uint32_t id : options.ToChannelIds) targets.push_back({kTargetChannel, id});
  return true;
}

int RunPlay(const TClientOptions& options, TClientSession& session,
            const std::vector<TVoiceFrame>& frames) {
  std::vector<TVoiceTarget> targets;
  if (!ResolveTargets(options, session, targets)) return kExitRefused;
  // Any target sends to the list. Without targets, ParentChannel picks the parent channel,
  // otherwise the player's own channel.
  const uint8_t selector = !targets.empty()        ? kVoiceToList
                           : options.ParentChannel ? kVoiceToParentChannel
                                                   : kVoiceToChannel;
  const auto start = Clock::now();
  size_t sent = 0;
  for (const TVoiceFrame& frame : frames) {
    // Each due time counts from start, not from the last send, so a late frame does not push back
    // the rest. With Rate > 0 frame n is due n/Rate s in, e.g. Rate 50 puts frame 25 at 0.5 s.
    // Otherwise the frame's own OffsetMs is used.
    const auto due =
        options.Rate > 0
            ? start + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(sent) / options.Rate))
            : start + std::chrono::milliseconds(frame.OffsetMs);
    // Sleeps in slices of at most 100 ms so a stop signal is noticed within that time, even before
    // a distant due time.
    while (!StopRequested() && Clock::now() < due) {
      std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(100)));
    }
    // A stop leaves the remaining frames unsent, and the summary reports sent of total.
    if (StopRequested()) break;
    session.Client().SendVoice(selector, VoicePayload(targets, frame.Data));
    ++sent;
    // Nothing the server says is needed here, but the inbox must not grow
    // for ever during a long file.
    while (session.Next(std::chrono::milliseconds(0))) {
    }
  }
  // Voice is not acknowledged: give the last frames time to leave before the
  // logout closes the connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sent %zu of %zu frames in %.2f s\n", sent, frames.size(), seconds);
  return kExitOk;
}

// Writes every voice frame with its arrival offset in ms and its speaker. Stops on a signal, after
// DurationSeconds or Count frames written (each only when above 0), on disconnection or on
// removal.
int RunRecord(const TClientOptions& options, TClientSession& session, TFrameWriter& writer) {
  const TChannelInfo* here = session.View().FindChannel(session.ChannelId());
  std::printf("recording as id %u in \"%s\" (id %u)\n", session.PlayerId(),
              here ? here->Name.c_str() : "?", session.ChannelId());
  std::fflush(stdout);
  const auto start = Clock::now();
  const auto limit = std::chrono::duration<double>(options.DurationSeconds);
  while (!StopRequested()) {
    if (options.DurationSeconds > 0 && Clock::now() - start >= limit) break;
    if (options.Count > 0 && writer.FramesWritten() >= options.Count) break;
    PacketPtr packet = session.Next(std::chrono::milliseconds(100));
    if (!packet) {
      // Removal or disconnection ends the loop quietly here. The exit code is chosen after the
      // summary.
      if (!session.Client().Connected() || session.Removed()) break;
      continue;
    }
    TDecoded<TVoiceS2C> frame = Decode<TVoiceS2C>(*packet);
    if (!frame) {
      if (session.Removed()) break;
      continue;
    }
    // The offset is the time of arrival measured here. As a uint32_t of milliseconds it covers
    // about 49.7 days.
    const auto offset =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    writer.Write(static_cast<uint32_t>(offset), frame->SpeakerId, frame->Data);
  }
  std::printf("recorded %llu frames\n", static_cast<unsigned long long>(writer.FramesWritten()));
  // Removal is checked first, so a removal that also closed the connection reports kExitRefused
  // rather than kExitNoAnswer.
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

}  // namespace halvane
