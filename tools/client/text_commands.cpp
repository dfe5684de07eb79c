// halvane-client say and listen.
#include <chrono>
#include <cstdio>

#include "client/protocol_text.h"
#include "client/requests.h"
#include "client_commands.h"
#include "protocol/error_reply.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "stop_signal.h"

namespace halvane {

// A target of -1 means everybody. A channel id given in options wins over a channel name. An
// unknown name ends with kExitRefused before anything is sent.
int RunSay(const TClientOptions& options, TClientSession& session) {
  int32_t target = -1;
  std::string where = "everybody";
  if (options.ToChannelId) {
    target = *options.ToChannelId;
    where = "channel " + std::to_string(target);
  } else if (!options.ToChannel.empty()) {
    const TChannelInfo* channel = session.View().FindChannelByName(options.ToChannel);
    if (!channel) {
      PrintFailure(options, "no channel named \"" + options.ToChannel + "\"");
      return kExitRefused;
    }
    target = static_cast<int32_t>(channel->Id);
    where = "channel \"" + channel->Name + "\" (id " + std::to_string(channel->Id) + ")";
  }
  TVoiceClient& client = session.Client();
  client.Send(TextMessageRequest(session.PlayerId(), options.Text, target));
  // The count of commands sent, read right after the send, is the text's sequence number. An error
  // reply for this text must name this number.
  const uint32_t text_sequence = client.CommandsSent();
  // The text itself is never confirmed; a refusal would come before the
  // answer to this later request.
  int32_t refused = 0;
  // The ServerInfo request works as a barrier. The first lambda recognises its answer, and the
  // second checks packets that arrive before it for an error naming this text's code and sequence.
  session.Request(
      ServerInfoRequest(session.PlayerId()),
      [](const TPacket& p) { return CommandCode(p) == proto::kServerInfo; },
      [&](const TPacket& p) {
        TDecoded<TErrorReply> error = Decode<TErrorReply>(p);
        if (error && error->RequestCode == proto::kSendTextMessage &&
            error->RequestSequence == text_sequence) {
          refused = error->Code;
        }
      });
  if (refused != 0) {
    PrintFailure(options, "refused: " + ErrorText(refused));
    return kExitRefused;
  }
  std::printf("sent to %s\n", where.c_str());
  return kExitOk;
}

// Stops on a stop signal or after DurationSeconds or Count lines, each only when above 0. It waits
// at most 100 ms per packet so those checks stay timely.
int RunListen(const TClientOptions& options, TClientSession& session) {
  const TChannelInfo* here = session.View().FindChannel(session.ChannelId());
  std::printf("listening as id %u in \"%s\" (id %u)\n", session.PlayerId(),
              here ? here->Name.c_str() : "?", session.ChannelId());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(options.DurationSeconds);
  uint64_t lines = 0;
  while (!StopRequested()) {
    if (options.DurationSeconds > 0 && std::chrono::steady_clock::now() - start >= limit) break;
    if (options.Count > 0 && lines >= options.Count) break;
    PacketPtr packet = session.NextUnapplied(std::chrono::milliseconds(100));
    if (!packet) {
      // An empty result is either a quiet 100 ms or a lost connection. Only the lost connection
      // ends the command, with kExitNoAnswer.
      if (!session.Client().Connected()) {
        PrintFailure(options, "connection to the server lost");
        return kExitNoAnswer;
      }
      continue;
    }
    if (IsVoiceS2C(*packet)) continue;  // voice is for `record`
    // The packet is described against the view before Apply changes it. Packets with an empty
    // description are applied but not printed or counted.
    const std::string line = DescribePacket(*packet, session.View());
    session.Apply(*packet);
    if (line.empty()) continue;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++lines;
    // A leave notice naming this session's own player means it was removed. That ends listening
    // with kExitRefused and the given reason.
    TDecoded<TPlayerLeft> left = Decode<TPlayerLeft>(*packet);
    if (left && left->PlayerId == session.PlayerId()) {
      PrintFailure(options, "removed from the server (" + LeaveReasonText(left->Reason) + ")");
      return kExitRefused;
    }
  }
  return kExitOk;
}

}  // namespace halvane
