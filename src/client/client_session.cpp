/*
 * Wraps one TVoiceClient for a tool driven from a single thread. Connect resolves the host, opens
 * the socket, logs in, joins, and drains the join-time lists into view_ up to LoginEnd, turning
 * each failure into an EClientSession of the matching kind. After that, every delivered packet
 * goes through Apply, which feeds view_ and notes when the server announces this player's own
 * departure; Logout then skips the round trip. Request sends one command and reads packets until a
 * confirmation or a matching ErrorReply arrives, applying each packet it passes.
 */
#include "client/client_session.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "client/protocol_text.h"
#include "protocol/error_reply.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"

namespace halvane {

namespace {

// The dotted IPv4 address of `host` (a name or already an address).
std::string ResolveHost(const std::string& host) {
  in_addr address{};
  // inet_pton returns 1 only for a valid dotted IPv4 address, so a literal address skips the name
  // lookup.
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // Only the first result of the lookup is used.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    throw EClientSession(TSessionFailure::sfNetwork, "cannot resolve host " + host);
  }
  char text[INET_ADDRSTRLEN] = {};
  // The AF_INET hint means ai_addr holds a sockaddr_in.
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  // Freed only after inet_ntop has copied the address into text.
  freeaddrinfo(found);
  return text;
}

}  // namespace

TClientSession::TClientSession() : client_(std::make_unique<TVoiceClient>()) {}

TClientSession::~TClientSession() {
  client_->Close();
}

void TClientSession::Connect(const TSessionConfig& config) {
  // Kept so that Logout and Request use the same timeout as the connect.
  config_ = config;
  const std::string ip = ResolveHost(config.Host);
  const std::string where = config.Host + ":" + std::to_string(config.Port);
  if (!client_->Open(ip, config.Port)) {
    throw EClientSession(TSessionFailure::sfNetwork, "cannot open a UDP socket");
  }
  std::optional<TLoginAnswer> answer = client_->Login(config.Login, config.Timeout);
  if (!answer) {
    throw EClientSession(TSessionFailure::sfTimeout, "no answer from " + where + " within " +
                                                         std::to_string(config.Timeout.count()) +
                                                         " ms (is the server running?)");
  }
  answer_ = std::move(*answer);
  // Any result other than 1 is reported as a refusal, with ErrorText naming the code.
  if (answer_.Result != 1) {
    throw EClientSession(TSessionFailure::sfRefused, "login refused: " + ErrorText(answer_.Result));
  }
  // Set before Join, so that after a Join timeout Logout still sends the logout.
  logged_in_ = true;
  if (!client_->Join(config.Channel, config.Subchannel, config.ChannelPassword, config.Timeout)) {
    throw EClientSession(TSessionFailure::sfTimeout, "no end of login from " + where + " within " +
                                                         std::to_string(config.Timeout.count()) +
                                                         " ms");
  }
  // The lists come before LoginEnd; everything up to it builds the view.
  while (PacketPtr packet =
             client_->WaitFor([](const TPacket&) { return true; }, std::chrono::milliseconds(0))) {
    // The zero timeout takes only packets already queued; Join has waited for LoginEnd, so the
    // loop ends at LoginEnd or when the queue runs dry.
    Apply(*packet);
    if (CommandCode(*packet) == proto::kLoginEnd) break;
  }
}

bool TClientSession::Logout() {
  if (!logged_in_) return false;
  logged_in_ = false;
  // The logout round trip is skipped when the server has already removed the player or the
  // connection is down; Close runs either way.
  bool confirmed = !removed_ && client_->Connected() && client_->Logout(config_.Timeout);
  client_->Close();
  return confirmed;
}

uint32_t TClientSession::ChannelId() const {
  const TPlayerInfo* me = view_.FindPlayer(client_->PlayerId());
  // 0 when the view does not list this player.
  return me ? me->ChannelId : 0;
}

PacketPtr TClientSession::Next(std::chrono::milliseconds timeout) {
  PacketPtr packet = NextUnapplied(timeout);
  if (packet) Apply(*packet);
  return packet;
}

void TClientSession::Apply(const TPacket& packet) {
  TDecoded<TPlayerLeft> left = Decode<TPlayerLeft>(packet);
  if (left && left->PlayerId == PlayerId()) removed_ = true;
  view_.Apply(packet);
}

PacketPtr TClientSession::NextUnapplied(std::chrono::milliseconds timeout) {
  return client_->WaitFor([](const TPacket&) { return true; }, timeout);
}

TRequestResult TClientSession::Request(PacketPtr request,
                                       const std::function<bool(const TPacket&)>& confirms,
                                       const std::function<void(const TPacket&)>& passing) {
  const int16_t code = CommandCode(*request);
  client_->Send(std::move(request));
  // The counter read just after the send is taken as this request's sequence number; this relies
  // on the single driving thread sending nothing in between.
  const uint32_t sequence = client_->CommandsSent();
  // One deadline covers the whole wait, so packets passing through do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + config_.Timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline is reached no wait is made, and the null packet ends in the timeout below.
    PacketPtr packet = left.count() > 0 ? NextUnapplied(left) : nullptr;
    if (!packet) {
      throw EClientSession(TSessionFailure::sfTimeout,
                           "no answer to " + CommandName(code) + " within " +
                               std::to_string(config_.Timeout.count()) + " ms");
    }
    // Described before Apply, so a player the packet removes is still named.
    std::string description = DescribePacket(*packet, view_);
    Apply(*packet);
    TDecoded<TErrorReply> error = Decode<TErrorReply>(*packet);
    // An ErrorReply whose code or sequence belongs to another request is treated like any other
    // passing packet.
    if (error && error->RequestCode == code && error->RequestSequence == sequence) {
      return {error->Code, std::move(packet), std::move(description)};
    }
    // Error 0 marks a confirmation.
    if (confirms(*packet)) return {0, std::move(packet), std::move(description)};
    if (passing) passing(*packet);
  }
}

}  // namespace halvane
