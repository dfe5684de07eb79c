// The codecs of every message: their layouts are sound (fields inside the
// datagram, none overlapping), they read back what they write, the code
// table knows their sizes, and what they make of short or foreign packets.
// A few layouts are also checked byte for byte against offsets written out
// here, independently of the codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "protocol/channel_messages.h"
#include "protocol/code_table.h"
#include "protocol/error_reply.h"
#include "protocol/login_messages.h"
#include "protocol/maintenance_messages.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "protocol/voice_frames.h"

namespace halvane {
namespace {

// Gives every field of a layout its own value, and notes where each field
// lies, so that two fields sharing a byte or one reaching past the message
// are found.
class TFiller {
 public:
  explicit TFiller(size_t base = 0) : base_(base) {}

  void U8(size_t at, uint8_t& v) { v = static_cast<uint8_t>(Next(at, 1)); }
  void Flag(size_t at, bool& v) {
    Next(at, 1);
    v = true;
  }
  void U16(size_t at, uint16_t& v) { v = static_cast<uint16_t>(Next(at, 2)); }
  void I16(size_t at, int16_t& v) { v = static_cast<int16_t>(-static_cast<int>(Next(at, 2))); }
  void U32(size_t at, uint32_t& v) { v = 0x01020300u + Next(at, 4); }
  void I32(size_t at, int32_t& v) { v = -static_cast<int32_t>(Next(at, 4)); }
  void Str(size_t at, size_t max_length, std::string& v) {
    const uint32_t n = Next(at, max_length + 1);
    v = std::string(max_length, static_cast<char>('a' + n % 26));
  }
  template <class E>
  void Entry(size_t at, E& entry) {
    TFiller inner(base_ + at);
    inner.next_ = next_;
    E::Layout(entry, inner);
    next_ = inner.next_;
    Merge(inner);
  }
  template <class E>
  void Entries(size_t at, size_t capacity, std::vector<E>& entries) {
    Next(at, 4);
    entries.resize(capacity);
    for (size_t i = 0; i < capacity; ++i) Entry(at + 4 + i * E::kSize, entries[i]);
  }

  // Byte ranges of the fields, from the first byte of the datagram.
  const std::vector<std::pair<size_t, size_t>>& Fields() const { return fields_; }

 private:
  uint32_t Next(size_t at, size_t width) {
    fields_.emplace_back(base_ + at, base_ + at + width);
    return ++next_;
  }
  void Merge(const TFiller& inner) {
    fields_.insert(fields_.end(), inner.fields_.begin(), inner.fields_.end());
  }

  size_t base_;
  uint32_t next_ = 0;
  std::vector<std::pair<size_t, size_t>> fields_;
};

template <class M>
size_t HeaderSize() {
  return detail::kIsMaintenance<M> ? kMaintenanceHeaderSize : kCommandHeaderSize;
}

template <class M>
void CheckCodec(const char* name, int16_t code = 0) {
  SCOPED_TRACE(name);
  M message;
  if constexpr (requires { message.Code; }) message.Code = code;
  TFiller filler;
  M::Layout(message, filler);

  // Every field behind the header, inside the message, on bytes of its own.
  std::vector<std::pair<size_t, size_t>> fields = filler.Fields();
  std::sort(fields.begin(), fields.end());
  ASSERT_FALSE(fields.empty() && M::kSize > HeaderSize<M>());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_GE(fields[i].first, HeaderSize<M>());
    EXPECT_LE(fields[i].second, M::kSize) << "field at " << fields[i].first;
    if (i > 0) {
      EXPECT_LE(fields[i - 1].second, fields[i].first) << "fields overlap";
    }
  }

  // What it writes it reads back: decoding and writing again gives the same
  // bytes, and every field was written with a value of its own.
  PacketPtr packet = Encode(message, 77);
  ASSERT_EQ(packet->Size(), M::kSize);
  EXPECT_EQ(PlayerId(*packet), 77u);
  TDecoded<M> decoded = Decode<M>(*packet);
  ASSERT_TRUE(decoded);
  PacketPtr again = Encode(*decoded, 77);
  EXPECT_EQ(std::vector<uint8_t>(again->Bytes().begin(), again->Bytes().end()),
            std::vector<uint8_t>(packet->Bytes().begin(), packet->Bytes().end()));

  // One byte short is too short (a header alone is not even a packet of
  // its kind); a longer datagram is read as the message.
  if (detail::MinSize<M>() > HeaderSize<M>()) {
    TPacket cut(packet->Bytes().first(detail::MinSize<M>() - 1));
    EXPECT_EQ(Decode<M>(cut).Reason(), TRejectReason::rrTooShort);
  }
  TPacket longer(packet->Bytes());
  longer.SetSize(M::kSize + 40);
  EXPECT_TRUE(Decode<M>(longer));

  if constexpr (!detail::kIsMaintenance<M>) {
    // The code table's size is the codec's.
    const TCodeInfo* info = FindCode(detail::CodeOf(message), TCodeKind::ckRequest);
    if (!info) info = FindCode(detail::CodeOf(message), TCodeKind::ckNotification);
    if (!info) info = FindCode(detail::CodeOf(message), TCodeKind::ckError);
    ASSERT_NE(info, nullptr) << "code " << detail::CodeOf(message) << " is not in the table";
    EXPECT_EQ(info->Size, M::kSize);
    // Another code is another message.
    PacketPtr other = Encode(message);
    TCommandView(*other).SetCode(static_cast<uint16_t>(proto::kLoginEnd + 1000));
    EXPECT_EQ(Decode<M>(*other).Reason(), TRejectReason::rrWrongMessage);
  }
}

TEST(Codecs, EveryLayoutIsSoundReadsBackAndMatchesTheTable) {
  CheckCodec<TPingReply>("PingReply");
  CheckCodec<TLoginRequest>("LoginRequest");
  CheckCodec<TLoginReply>("LoginReply");
  for (int16_t code :
       {proto::kLogout, proto::kGetServerInfo, proto::kLoginEnd, proto::kAccountCreated}) {
    CheckCodec<THeaderOnly>("HeaderOnly", code);
  }
  CheckCodec<TJoinServer>("JoinServer");
  CheckCodec<TChannelList>("ChannelList");
  CheckCodec<TPlayerList>("PlayerList", proto::kPlayerList);
  CheckCodec<TPlayerList>("VisiblePlayerList", proto::kVisiblePlayerList);
  CheckCodec<TPlayerJoined>("PlayerJoined");
  CheckCodec<TPlayerLeft>("PlayerLeft");
  CheckCodec<TCreateChannel>("CreateChannel");
  CheckCodec<TSetChannelPassword>("SetChannelPassword");
  CheckCodec<TSetChannelFlags>("SetChannelFlags");
  CheckCodec<TSetChannelText>("SetChannelName", proto::kSetChannelName);
  CheckCodec<TSetChannelText>("SetChannelTopic", proto::kSetChannelTopic);
  CheckCodec<TSetChannelDescription>("SetChannelDescription");
  CheckCodec<TDeleteChannel>("DeleteChannelCmd");
  CheckCodec<TSetChannelValue>("SetChannelMaxUsers", proto::kSetChannelMaxUsers);
  CheckCodec<TSetChannelValue>("SetChannelOrder", proto::kSetChannelOrder);
  CheckCodec<TSetChannel>("SetChannel");
  CheckCodec<TChannelCreated>("ChannelCreated");
  CheckCodec<TChannelTextChanged>("ChannelNameChanged", proto::kChannelNameChanged);
  CheckCodec<TChannelTextChanged>("ChannelTopicChanged", proto::kChannelTopicChanged);
  CheckCodec<TChannelFlagsChanged>("ChannelFlagsChanged");
  CheckCodec<TChannelDescriptionChanged>("ChannelDescriptionChanged");
  CheckCodec<TChannelDeleted>("ChannelDeleted");
  CheckCodec<TChannelValueChanged>("ChannelMaxUsersChanged", proto::kChannelMaxUsersChanged);
  CheckCodec<TChannelValueChanged>("ChannelOrderChanged", proto::kChannelOrderChanged);
  CheckCodec<TChannelPasswordSet>("ChannelPasswordSet");
  CheckCodec<TKick>("KickFromServer", proto::kKickFromServer);
  CheckCodec<TKick>("KickFromChannel", proto::kKickFromChannel);
  CheckCodec<TSwitchChannel>("SwitchChannel");
  CheckCodec<TSetPlayerFlags>("SetPlayerFlags");
  CheckCodec<TRequestVoice>("RequestVoice");
  CheckCodec<TSetPrivilege>("SetChannelPrivilege", proto::kSetChannelPrivilege);
  CheckCodec<TSetPrivilege>("SetPlayerPrivilege", proto::kSetPlayerPrivilege);
  CheckCodec<TRegisterSelf>("RegisterSelf");
  CheckCodec<TCreateAccount>("CreateAccount");
  CheckCodec<TGetPlayerInfo>("GetPlayerInfo");
  CheckCodec<TSendTextMessage>("SendTextMessage");
  CheckCodec<TPlayerKickedFromChannel>("PlayerKickedFromChannel");
  CheckCodec<TPlayerSwitchedChannel>("PlayerSwitchedChannel");
  CheckCodec<TPlayerFlagsChanged>("PlayerFlagsChanged");
  CheckCodec<TVoiceRequest>("VoiceRequest");
  CheckCodec<TPrivilegeChanged>("ChannelPrivilegeChanged", proto::kChannelPrivilegeChanged);
  CheckCodec<TPrivilegeChanged>("PlayerPrivilegeChanged", proto::kPlayerPrivilegeChanged);
  CheckCodec<TTextMessage>("TextMessage");
  CheckCodec<TPlayerInfoReply>("PlayerInfo");
  CheckCodec<TServerInfoReply>("ServerInfo");
  CheckCodec<TErrorReply>("ErrorReply", proto::kErrNoSuchChannel);
  CheckCodec<TChannelPasswordWrong>("ChannelPasswordWrong");
}

TEST(Codecs, EveryRequestOfTheTableHasItsNameAndNoCodeIsListedTwice) {
  std::set<std::pair<int16_t, TCodeKind>> seen;
  std::set<std::string_view> names;
  for (const TCodeInfo& info : CodeTable()) {
    EXPECT_TRUE(seen.insert({info.Code, info.Kind}).second) << info.Code;
    EXPECT_FALSE(info.Meaning.empty()) << info.Code;
    if (info.Kind != TCodeKind::ckError) {
      EXPECT_TRUE(names.insert(info.Name).second) << info.Name;
      EXPECT_EQ(CommandName(info.Code), info.Name);
    }
    EXPECT_EQ(RequestSize(info.Code), info.Kind == TCodeKind::ckRequest ? info.Size : 0u)
        << info.Code;
  }
  EXPECT_EQ(CommandName(9999), "command 9999");
  EXPECT_EQ(RequestSize(9999), 0u);
  EXPECT_EQ(ErrorMeaning(-7), "unknown error");
  EXPECT_EQ(ErrorMeaning(-1000000), "unknown error");
  EXPECT_EQ(ErrorText(-113), "-113 (channel full)");
}

std::vector<uint8_t> BytesOf(const TPacket& p) {
  return {p.Bytes().begin(), p.Bytes().end()};
}

// Layouts as the protocol writes them down, offsets spelled out here.
TEST(Codecs, LayoutsAgreeWithOffsetsWrittenOutByHand) {
  // PlayerLeft: 24 u32 player, 28 u16 reason, 30 u32 by, 34 text (30).
  std::vector<uint8_t> left(64, 0);
  left[0] = 0xF0, left[1] = 0xBE, left[2] = 101;
  left[24] = 9, left[28] = 2, left[30] = 4;
  left[34] = 3, left[35] = 'b', left[36] = 'y', left[37] = 'e';
  EXPECT_EQ(BytesOf(*Encode(TPlayerLeft{9, 2, 4, "bye"})), left);

  // ErrorReply -102 answering request 303 number 5: 24 u16 code, 26 u32.
  std::vector<uint8_t> error(30, 0);
  error[0] = 0xF0, error[1] = 0xBE, error[2] = 0x9A, error[3] = 0xFF;
  error[24] = 0x2F, error[25] = 0x01, error[26] = 5;
  EXPECT_EQ(BytesOf(*Encode(TErrorReply{-102, 303, 5})), error);

  // A LoginRequest of 88 bytes: names, platform and version only.
  std::vector<uint8_t> login(88, 0);
  login[0] = 0xF4, login[1] = 0xBE, login[2] = 3;
  login[20] = 1, login[21] = 'c';
  login[50] = 1, login[51] = 'p';
  login[80] = 2, login[84] = 13, login[86] = 1;
  TDecoded<TLoginRequest> short_login = Decode<TLoginRequest>(TPacket(login));
  ASSERT_TRUE(short_login);
  EXPECT_EQ(short_login->ClientName, "c");
  EXPECT_EQ(short_login->ClientPlatform, "p");
  EXPECT_EQ(short_login->ClientVersion, (std::array<uint16_t, 4>{2, 0, 13, 1}));
  // Of any size but 180 only the first 88 bytes count.
  login.resize(179, 'x');
  login[88] = 1;
  short_login = Decode<TLoginRequest>(TPacket(login));
  ASSERT_TRUE(short_login);
  EXPECT_FALSE(short_login->MakeUnique);
  EXPECT_TRUE(short_login->NickName.empty());
  login.resize(87);
  EXPECT_EQ(Decode<TLoginRequest>(TPacket(login)).Reason(), TRejectReason::rrTooShort);
}

TEST(Codecs, ListsCarryAtMostTheirCapacityAndReadOnlyWhatTheCountSays) {
  TChannelList list;
  for (uint32_t id = 1; id <= 5; ++id) list.Channels.emplace_back().Id = id;
  PacketPtr packet = Encode(list);
  TDecoded<TChannelList> read = Decode<TChannelList>(*packet);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->Channels.size(), 3u);
  EXPECT_EQ(read->Channels[2].Id, 3u);
  // A count above the capacity is read as the capacity.
  PutU32(packet->Data(), 24, 1000);
  EXPECT_EQ(Decode<TChannelList>(*packet)->Channels.size(), 3u);
  PutU32(packet->Data(), 24, 1);
  EXPECT_EQ(Decode<TChannelList>(*packet)->Channels.size(), 1u);
}

TEST(Codecs, VoiceFramesCarryTheirTargetsAndData) {
  const std::vector<uint8_t> data{1, 2, 3};
  TVoiceC2S frame;
  frame.Selector = kVoiceToList;
  frame.AttributeByte = 7;
  frame.AttributeWord = 0x1234;
  frame.PlayerId = 5;
  frame.Targets = {{kTargetPlayer, 9}, {kTargetChannel, 0x01020304}};
  frame.Data = data;
  PacketPtr packet = Encode(frame);
  // 16 header, 1 count, 2 x 5 entries, 3 data.
  const std::vector<uint8_t> expected{0xF2, 0xBE, 1, 7, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0x34,
                                      0x12, 2,    1, 9, 0, 0, 0, 0, 4, 3, 2, 1, 1, 2, 3};
  EXPECT_EQ(BytesOf(*packet), expected);
  TDecoded<TVoiceC2S> read = Decode<TVoiceC2S>(*packet);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Targets, frame.Targets);
  EXPECT_EQ(std::vector<uint8_t>(read->Data.begin(), read->Data.end()), data);

  // A list that runs past the datagram, and one without its count.
  TPacket cut(packet->Bytes().first(16 + 1 + 5 + 4));
  EXPECT_EQ(Decode<TVoiceC2S>(cut).Reason(), TRejectReason::rrVoiceListOverrun);
  TPacket bare(packet->Bytes().first(16));
  EXPECT_EQ(Decode<TVoiceC2S>(bare).Reason(), TRejectReason::rrVoiceListOverrun);
  // Other selectors carry data only.
  TPacket to_channel(packet->Bytes());
  TVoiceC2SView(to_channel).SetSelector(kVoiceToChannel);
  EXPECT_EQ(Decode<TVoiceC2S>(to_channel)->Data.size(), packet->Size() - 16);
  TVoiceC2S crowded;
  crowded.Targets.resize(256);
  EXPECT_THROW(Encode(crowded), std::invalid_argument);

  // The relayed frame: 16 speaker, 20 the speaker's sequence, 22 data.
  TVoiceS2C relayed;
  relayed.Selector = 1;
  relayed.PlayerId = 8;
  relayed.SpeakerId = 5;
  relayed.SpeakerSequence = 0x0102;
  relayed.Data = data;
  PacketPtr out = Encode(relayed);
  ASSERT_EQ(out->Size(), 25u);
  EXPECT_EQ(GetU32(out->Data(), 16), 5u);
  EXPECT_EQ(GetU16(out->Data(), 20), 0x0102);
  EXPECT_EQ(out->Data()[22], 1);
  TDecoded<TVoiceS2C> back = Decode<TVoiceS2C>(*out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SpeakerId, 5u);
  EXPECT_EQ(back->Data.size(), 3u);
  EXPECT_EQ(Decode<TVoiceS2C>(*packet).Reason(), TRejectReason::rrWrongMessage);
}

TEST(Codecs, VisitCommandTriesTheMessagesInTurn) {
  // -111 long enough for its channel, then too short for it.
  PacketPtr wrong = Encode(TChannelPasswordWrong{303, 4, 6});
  std::string seen;
  auto visit = [&](const auto& m) {
    if constexpr (requires { m.ChannelId; }) {
      seen = "channel " + std::to_string(m.ChannelId);
    } else {
      seen = "error " + std::to_string(m.Code);
    }
  };
  EXPECT_TRUE((VisitCommand<TChannelPasswordWrong, TErrorReply>(*wrong, visit)));
  EXPECT_EQ(seen, "channel 6");
  wrong->SetSize(30);
  EXPECT_TRUE((VisitCommand<TChannelPasswordWrong, TErrorReply>(*wrong, visit)));
  EXPECT_EQ(seen, "error -111");
  wrong->SetSize(29);
  EXPECT_FALSE((VisitCommand<TChannelPasswordWrong, TErrorReply>(*wrong, visit)));
}

}  // namespace
}  // namespace halvane
