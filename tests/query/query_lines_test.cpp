// The line layer of the query port: line ends and lengths, command words,
// parameter splitting and numbers; and the text message a player receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/little_endian.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "query/query_lines.h"

namespace halvane {
namespace {

// Feeds `chunks` one after another and collects what the buffer hands out;
// a violation is the entry "<violation>" and ends the list.
std::vector<std::string> Lines(const std::vector<std::string>& chunks) {
  // Each chunk is appended before lines are read, so a line split over several chunks is handed
  // out only once its LF arrives.
  TQueryLineBuffer buffer;
  std::vector<std::string> out;
  for (const std::string& chunk : chunks) {
    buffer.Append(chunk);
    std::string line;
    // Next is called until it asks for more, so every complete line in a chunk is collected before
    // the next chunk is appended; "sl\npl\n" yields both lines from one Append.
    for (;;) {
      const auto next = buffer.Next(line);
      if (next == TQueryLineBuffer::TNext::nNeedMore) break;
      // Returning at once means lines after a violation are never collected, which the "lines
      // before the violation" case relies on.
      if (next == TQueryLineBuffer::TNext::nViolation) {
        out.push_back("<violation>");
        return out;
      }
      out.push_back(line);
    }
  }
  return out;
}

TEST(QueryLines, LineEndsAndLengths) {
  // The case names read kMaxQueryLine as 1024. A CR right before the LF counts toward the limit:
  // 1023 characters plus CR pass, 1024 plus CR are a violation. 1024 characters with no LF yet
  // only wait, and one more byte is a violation before any LF comes.
  const std::string max(kMaxQueryLine, 'x');
  struct TCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF ends a line", {"sl\npl\n"}, {"sl", "pl"}},
      {"one CR before LF dropped", {"sl\r\n"}, {"sl"}},
      {"only one CR dropped", {"sl\r\r\n"}, {"sl\r"}},
      {"a CR alone ends nothing", {"sl\rpl\n"}, {"sl\rpl"}},
      {"empty line", {"\r\n"}, {""}},
      {"split across reads", {"s", "l\r", "\n"}, {"sl"}},
      {"1024 characters", {max + "\n"}, {max}},
      {"1024 with the CR", {max.substr(1) + "\r\n"}, {max.substr(1)}},
      {"1025 with the CR", {max + "\r\n"}, {"<violation>"}},
      {"1025 before LF", {max + "y\n"}, {"<violation>"}},
      {"1024 without LF waits", {max}, {}},
      {"1025 without LF", {max, "y"}, {"<violation>"}},
      {"lines before the violation", {"sl\n" + max + "yy"}, {"sl", "<violation>"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Lines(c.chunks), c.lines) << c.name;

  // Nothing is handed out after a violation.
  TQueryLineBuffer buffer;
  // The overlong line comes first, so the "sl" after it is never handed out; a second Next still
  // reports the violation.
  buffer.Append(max + "yy\nsl\n");
  std::string line;
  EXPECT_EQ(buffer.Next(line), TQueryLineBuffer::TNext::nViolation);
  EXPECT_EQ(buffer.Next(line), TQueryLineBuffer::TNext::nViolation);
}

TEST(QueryLines, CommandWordsAndParameters) {
  using P = std::vector<std::string>;
  // As the cases show, the command word matches in any letter case and must be followed by a space
  // or the line's end; a tab, a leading space or extra letters leave no command. After the first
  // space a further space gives an empty first parameter ("sel  8767"), later runs of spaces
  // collapse, and control characters at a parameter's edges are dropped while a tab inside one
  // stays.
  struct TCase {
    const char* line;
    std::optional<TQueryCommand> command;
    P params;
  } cases[] = {
      {"sl", TQueryCommand::qcSl, {}},
      {"SL", TQueryCommand::qcSl, {}},
      {"Sl 8767", TQueryCommand::qcSl, {"8767"}},
      {"sl ", TQueryCommand::qcSl, {}},
      {"msg", TQueryCommand::qcMsg, {}},
      {"MSGALL hi", TQueryCommand::qcMsgAll, {"hi"}},
      {"msgall", TQueryCommand::qcMsgAll, {}},
      {"sel  8767", TQueryCommand::qcSel, {"", "8767"}},
      {"sel 8767   x ", TQueryCommand::qcSel, {"8767", "x"}},
      {"set servername My Server", TQueryCommand::qcSet, {"servername", "My", "Server"}},
      {"msg 8767 a\tb", TQueryCommand::qcMsg, {"8767", "a\tb"}},
      {"msg \t8767", TQueryCommand::qcMsg, {"8767"}},
      {"login admin \x01secret\x1f", TQueryCommand::qcLogin, {"admin", "secret"}},
      {"adduser a b 1 0", TQueryCommand::qcAddUser, {"a", "b", "1", "0"}},
      {"quit", TQueryCommand::qcQuit, {}},
      {"sltx", std::nullopt, {}},
      {"msgx", std::nullopt, {}},
      {" sl", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"sl\t", std::nullopt, {}},
      {"bogus", std::nullopt, {}},
  };
  for (const TCase& c : cases) {
    const std::optional<TQueryRequest> request = ParseQueryLine(c.line);
    // An ASSERT here stops the loop, so a line that parses against expectation does not go on to
    // compare a missing Command.
    ASSERT_EQ(request.has_value(), c.command.has_value()) << c.line;
    if (!request) continue;
    EXPECT_EQ(request->Command, *c.command) << c.line;
    EXPECT_EQ(request->Params, c.params) << c.line;
  }
}

TEST(QueryLines, JoinedParameters) {
  // Parameters from the given index are joined with single spaces; an empty parameter at that
  // index adds nothing ("", "hello", "world" from 0 give "hello world"), and an index past the end
  // gives "".
  EXPECT_EQ(JoinParams({"servername", "My", "Server"}, 1), "My Server");
  EXPECT_EQ(JoinParams({"", "hello", "world"}, 0), "hello world");
  EXPECT_EQ(JoinParams({"8767", "hello"}, 0), "8767 hello");
  EXPECT_EQ(JoinParams({"x"}, 1), "");
  EXPECT_EQ(JoinParams({}, 0), "");
}

TEST(QueryLines, Numbers) {
  // Accepted: one optional sign and decimal digits within the int32 range; 2147483648 and
  // -2147483649 fall just outside it.
  struct TCase {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"8767", 8767},
      {"-1", -1},
      {"+5", 5},
      {"0", 0},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
      {"+-5", std::nullopt},
      {"++5", std::nullopt},
      {"+", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseQueryInt(c.text), c.value) << c.text;
}

TEST(QueryTextMessage, LayoutAndCutText) {
  TTextMessage message;
  message.Text = std::string(1000, 't');
  message.Value = 255;
  message.Sender = "SERVER";
  PacketPtr packet = Encode(message);
  AddressTo(*packet, 0x01020304, 7);
  // Layout traced by the checks: text length byte at 24, 255 text bytes at 25 to 279, Value as u32
  // at 280, sender length at 284, "SERVER" at 285 to 290, and zeros from 291 up to the size of
  // 314.
  ASSERT_EQ(packet->Size(), 314u);
  const uint8_t* p = packet->Data();
  EXPECT_EQ(GetU16(p, 0), 0xBEF0);
  EXPECT_EQ(GetU16(p, 2), 0x0082);
  EXPECT_EQ(GetU32(p, 4), 0x01020304u);
  EXPECT_EQ(GetU32(p, 8), 7u);
  // The text is cut to 255 characters and leaves the fields after it intact.
  EXPECT_EQ(p[24], 255);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 25), 255), std::string(255, 't'));
  EXPECT_EQ(GetU32(p, 280), 255u);
  EXPECT_EQ(p[284], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 285), 6), "SERVER");
  for (size_t i = 291; i < 314; ++i) EXPECT_EQ(p[i], 0) << i;

  const TDecoded<TTextMessage> back = Decode<TTextMessage>(*packet);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Text, std::string(255, 't'));
  EXPECT_EQ(back->Sender, "SERVER");
  EXPECT_EQ(back->Value, 255u);
  // One byte short of the full layout, the packet must not decode.
  packet->SetSize(313);
  EXPECT_FALSE(Decode<TTextMessage>(*packet));
}

}  // namespace
}  // namespace halvane
