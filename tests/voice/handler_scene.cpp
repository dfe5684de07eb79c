/*
 * A test scene in which a prepared voice server and its in-memory players exchange datagrams on a
 * single thread and a manual clock. THandlerServer builds the server's record, database and
 * listener. Each THandlerPlayer owns a packet buffer that runs on that same clock. Step moves
 * everything both sides have queued to send to the other side. It then gives the server's received
 * events to the listener and files the players' packets in their inboxes. Pump repeats Step until
 * a round moves nothing, and Collect drains the inboxes after pumping.
 */
#include "voice/handler_scene.h"
#include "voice/record_access.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "host/server_object.h"
#include "persistence/user_store.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "voice/rejects.h"

namespace halvane::testing {

namespace {

constexpr const char* kServerIP = "127.0.0.1";
constexpr uint16_t kServerPort = 8767;
// Far more rounds than any scene needs: a scene that still moves after them
// is looping, and the test says so instead of hanging.
constexpr int kMaxRounds = 100000;

}  // namespace

namespace {

// The context holds raw pointers, so the database and clock must outlive the server that is built
// from it.
TVoiceServerContext HandlerContext(TFreeBase& db, const TClock& clock) {
  TVoiceServerContext context;
  context.Database = &db;
  context.Clock = &clock;
  return context;
}

}  // namespace

// The members are built in their declaration order (clock_, dir_, db_, voice_), so db_ and clock_
// already exist when voice_ takes their addresses.
THandlerServer::THandlerServer(const TServerOptions& options)
    : voice_(HandlerContext(db_, clock_)) {
  db_.SetClock(clock_);
  // The database file lives in the scene's temporary folder and is created on first use, so each
  // scene starts from an empty database.
  db_.SetFileName(dir_.File("server.db"));
  db_.SetOpenFlag(TFBOpenFlag::CreateNotExists);
  db_.SetActive(true);

  TServerSettings s;
  s.ServerWelcomeMessage = kDefaultWelcomeMessage;
  s.ServerUDPPort = kServerPort;
  // Clears bits 4 and 8 and then sets 4. For example, a ServerType of 8 becomes 4, and 1 becomes
  // 5.
  s.ServerType = static_cast<uint16_t>((options.ServerType & ~(4 | 8)) | 4);  // as while running
  s.ServerFlags = options.ServerFlags;
  s.ServerMaxUsers = static_cast<uint16_t>(options.ServerMaxUsers);
  s.ServerPassword = options.ServerPassword;
  s.AllowCodec = options.AllowCodec;
  TVoiceServerInternals::Prepare(voice_, options.ConfigName, s);
}

THandlerServer::~THandlerServer() = default;

void THandlerServer::AddAccount(const std::string& login, const std::string& password,
                                uint16_t privileges) {
  // Stored under the server's own key, so that the server's login check can read the account. A
  // failed store marks the test failed without stopping it.
  EXPECT_TRUE(AddUser(db_, TestAccount(login, password, privileges), voice_.Key()));
}

THandlerPlayer::THandlerPlayer(const TClock& clock, uint16_t port, std::string ip)
    : port_(port), ip_(std::move(ip)), buffer_(false, clock) {}

PacketPtr THandlerPlayer::NewCommand(int16_t code, size_t size) const {
  // The player id is 0 until a login reply has been stored.
  return halvane::NewCommand(static_cast<uint16_t>(code), 0, PlayerId(), size);
}

uint32_t THandlerPlayer::SendCommand(PacketPtr packet) {
  // Returns this player's running count of commands, which is 1 for the first.
  ++commands_sent_;
  buffer_.SendPacket(std::move(packet), false);
  return commands_sent_;
}

namespace {

void QueueJoin(THandlerPlayer& player, const std::string& channel) {
  TJoinServer join;
  join.Channel = channel;
  player.SendCommand(Encode(join, player.PlayerId()));
}

}  // namespace

THandlerPlayer& THandlerScene::Join(const std::string& name, const std::string& channel,
                                    const std::string& login_name, const std::string& password) {
  THandlerPlayer& player = LogIn(name, login_name, password);
  // Both are EXPECTs, so a refused login or a missing LoginEnd fails the test but still returns
  // the player.
  EXPECT_TRUE(player.answer_ && player.answer_->Result == 1) << name << ": login refused";
  EXPECT_TRUE(JoinAfterLogin(player, channel)) << name << ": no LoginEnd";
  // Collect empties every player's inbox, not only this one's, so whatever others had received is
  // dropped here too.
  Collect();  // the lists and the announcements of the arrival
  return player;
}

int32_t THandlerScene::TryLogin(const std::string& name, const std::string& login_name,
                                const std::string& password, uint16_t client_release,
                                const std::string& nick) {
  THandlerPlayer& player = LogIn(name, login_name, password, "127.0.0.1", client_release, nick);
  // Returns 0 when no reply arrived.
  return player.answer_ ? player.answer_->Result : 0;
}

THandlerPlayer& THandlerScene::LogIn(const std::string& name, const std::string& login_name,
                                     const std::string& password, const std::string& ip,
                                     uint16_t client_release, const std::string& nick) {
  THandlerPlayer& player = Arrive(name, login_name, password, ip, client_release, nick);
  // A scene that does not come to rest is recorded as a failure, and the player is still returned.
  EXPECT_TRUE(Pump()) << name;
  return player;
}

THandlerPlayer& THandlerScene::Arrive(const std::string& name, const std::string& login_name,
                                      const std::string& password, const std::string& ip,
                                      uint16_t client_release, const std::string& nick) {
  // Each player gets the next port, starting at 40001. ToPlayer finds the addressee through
  // by_port_ using that port.
  auto owned = std::make_unique<THandlerPlayer>(server.Clock(), next_port_++, ip);
  THandlerPlayer& player = *owned;
  by_port_[player.LocalPort()] = &player;
  players_[name] = std::move(owned);

  // As the client library sends it: the first maintenance packet of its
  // connection-to-be, checksummed.
  const TClientLogin client;
  TLoginRequest login;
  login.ClientName = client.ClientName;
  login.ClientPlatform = client.Platform;
  login.ClientVersion = client.Version;
  // Index 2 is the release. For example, TryLogin with release 12 changes only this word of the
  // client's version.
  login.ClientVersion[2] = client_release;
  login.NickName = nick.empty() ? name : nick;
  login.LogInName = login_name;
  login.Password = password;
  PacketPtr request = Encode(login);
  // The checksum is computed after the sequence is written, so that it covers the final bytes.
  TMaintenanceView(*request).SetSequence(1);
  SetChecksum(*request);
  // The request goes straight to the server instead of through the player's buffer, which holds no
  // connection yet.
  ToServer(player, std::move(request));
  return player;
}

void THandlerScene::SendJoin(const std::string& name, const std::string& channel) {
  QueueJoin(*players_.at(name), channel);
}

bool THandlerScene::JoinAfterLogin(THandlerPlayer& player, const std::string& channel) {
  QueueJoin(player, channel);
  EXPECT_TRUE(Pump());
  bool ended = false;
  // The whole inbox is scanned, including packets left from before, and any LoginEnd found counts.
  for (const PacketPtr& p : player.inbox_) ended = ended || CodeOf(*p) == proto::kLoginEnd;
  return ended;
}

void THandlerScene::SendVoice(const std::string& name, const TVoiceC2S& frame) {
  THandlerPlayer& player = *players_.at(name);
  // The frame goes through the player's buffer, so its connection must already exist, which means
  // the login must have been accepted.
  player.buffer_.SendPacket(Encode(frame), false);
  EXPECT_TRUE(Pump()) << name;
}

void THandlerScene::SendDatagram(const std::string& name, PacketPtr packet) {
  ToServer(*players_.at(name), std::move(packet));
  EXPECT_TRUE(Pump()) << name;
}

void THandlerScene::ToServer(THandlerPlayer& from, PacketPtr packet) {
  FromPort(from.LocalPort(), std::move(packet), from.ip_);
}

void THandlerScene::FromPort(uint16_t port, PacketPtr packet, const std::string& ip) {
  packet->SetPeer(ip, port);
  // The address is copied before the packet is moved into the buffer, because CountRejected needs
  // it afterwards.
  const std::string peer_ip = packet->PeerIP;
  // Counted as the server's receive handler counts a datagram it turns away.
  if (std::optional<TRejectReason> reason =
          server.Record().PacketBuffer->StoreReceivedPacket(std::move(packet))) {
    CountRejected(server.Record(), *reason, peer_ip, port);
  }
}

void THandlerScene::ToPlayer(PacketPtr packet) {
  auto it = by_port_.find(packet->PeerPort);
  // A datagram addressed to a port that no player uses is dropped.
  if (it == by_port_.end()) return;
  THandlerPlayer& player = *it->second;
  packet->SetPeer(kServerIP, kServerPort);
  const bool login_reply =
      IsMaintenance(*packet) && TMaintenanceView(*packet).Type() == kMaintLoginReply;
  // Counts only datagrams that arrive while no reply is stored; a reply that fails validation
  // leaves answer_ empty and keeps this counting.
  if (!player.answer_ && !login_reply) ++player.before_reply_;
  // A login reply names a connection that the player does not know yet: it
  // is read before the buffer, as the client's link reads it.
  if (login_reply) {
    if (!IsValid(*packet)) return;
    TDecoded<TLoginReply> reply = Decode<TLoginReply>(*packet);
    if (!reply) return;
    player.answer_ = *reply;
    // Only an accepted reply opens a connection on the player's side, using the ids from the
    // reply. A refused player's buffer therefore turns away anything the server sends later.
    if (player.answer_->Result == 1) {
      player.buffer_.AddConnection(player.answer_->PlayerId, player.answer_->ConnectionId,
                                   kServerIP, kServerPort, 1);
    }
    return;
  }
  // One for a connection the player has closed already is turned away: gone,
  // as over UDP.
  (void)player.buffer_.StoreReceivedPacket(std::move(packet));
}

bool THandlerScene::Pump() {
  for (int round = 0; round < kMaxRounds; ++round) {
    // Returns true at the first round in which nothing moved.
    if (!Step()) return true;
  }
  ADD_FAILURE() << "the scene did not come to rest";
  return false;
}

bool THandlerScene::Step() {
  TCustomPacketBuffer& buffer = *server.Record().PacketBuffer;
  bool moved = false;
  // What the listener sends while handling this round's events stays queued until the next round,
  // so Pump goes on until a full round moves nothing.
  while (PacketPtr packet = buffer.PollPacketToSend()) {
    moved = true;
    ToPlayer(std::move(packet));
  }
  for (auto& [name, player] : players_) {
    while (PacketPtr packet = player->buffer_.PollPacketToSend()) {
      moved = true;
      ToServer(*player, std::move(packet));
    }
  }
  while (std::optional<TReceived> event = buffer.PollReceived()) {
    moved = true;
    server.Listener().HandleEvent(std::move(*event));
  }
  for (auto& [name, player] : players_) {
    while (std::optional<TReceived> event = player->buffer_.PollReceived()) {
      moved = true;
      if (event->Event == TReceiveEvent::rePacket) {
        if (event->Packet) player->inbox_.push_back(std::move(event->Packet));
      } else {
        // Any other event, such as a timeout, closes the player's side of the connection.
        player->buffer_.RemoveConnection(event->PlayerId);
      }
    }
  }
  return moved;
}

std::map<std::string, std::deque<PacketPtr>> THandlerScene::Collect() {
  // Pump's result is ignored here; its own failure report is enough.
  Pump();
  std::map<std::string, std::deque<PacketPtr>> got;
  // Every player gets an entry, empty when nothing arrived, and std::exchange leaves each inbox
  // empty.
  for (auto& [name, player] : players_) got[name] = std::exchange(player->inbox_, {});
  return got;
}

std::map<std::string, std::vector<int16_t>> THandlerScene::CollectCodes() {
  std::map<std::string, std::vector<int16_t>> codes;
  for (auto& [name, packets] : Collect()) codes[name] = Codes(packets);
  return codes;
}

int32_t THandlerScene::AddChannel(const std::string& name, int32_t parent, uint16_t flags,
                                  const std::string& password, uint16_t max_users, uint16_t codec) {
  return AddChannelTo(server.Record(), name, parent, flags, password, max_users, codec);
}

void THandlerScene::Inspect(const std::function<void(TChannels&, TPlayerTable&)>& f) {
  InspectRecord(server.Record(), f);
}

TClientObject THandlerScene::Record(const std::string& name) {
  // Id gives 0 for a player whose login was never answered.
  return PlayerRecord(server.Record(), Id(name));
}

}  // namespace halvane::testing
