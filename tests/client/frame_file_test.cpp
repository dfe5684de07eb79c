// The frame file that `record` writes and `play` reads: its exact layout, a
// round trip, and refusal of damaged files.
#include "client/frame_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace halvane {
namespace {

// Each int becomes one byte, so values such as 0xAA can be written directly in expected file
// bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(FrameFile, LayoutIsMagicThenLengthOffsetSpeakerAndData) {
  std::ostringstream out;
  TFrameWriter writer(out);
  // The offset 0x01020304 is written as 4,3,2,1, which shows the fields are little-endian.
  writer.Write({.OffsetMs = 0x01020304, .SpeakerId = 7, .Data = {0xAA, 0xBB}});
  writer.Write({.OffsetMs = 20, .SpeakerId = 0, .Data = {}});
  // Each frame is a 4-byte length, a 4-byte offset and a 4-byte speaker, then its data; the empty
  // frame is 12 header bytes and nothing more.
  const std::string expected = std::string("HVFRAME1") +
                               Bytes({2, 0, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0, 0xAA, 0xBB}) +
                               Bytes({0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(writer.FramesWritten(), 2u);
}

TEST(FrameFile, RoundTripKeepsEveryByteOffsetAndSpeaker) {
  std::vector<TVoiceFrame> frames;
  // The sizes cover an empty frame, the 255/256 step where the length's second byte comes into
  // use, and the largest allowed frame.
  for (uint32_t size : {0u, 1u, 33u, 255u, 256u, kMaxFrameBytes}) {
    TVoiceFrame frame{.OffsetMs = size * 20, .SpeakerId = size + 1, .Data = {}};
    // Bytes vary with both position and size, so a shifted or mixed-up frame would not compare
    // equal.
    for (uint32_t i = 0; i < size; ++i) frame.Data.push_back(static_cast<uint8_t>(i * 7 + size));
    frames.push_back(frame);
  }
  std::stringstream file;
  TFrameWriter writer(file);
  for (const TVoiceFrame& f : frames) writer.Write(f);
  TFrameReader reader(file);
  std::vector<TVoiceFrame> read;
  while (auto frame = reader.Next()) read.push_back(*frame);
  EXPECT_EQ(read, frames);
  // A second Next after the end must again return nothing.
  EXPECT_FALSE(reader.Next());  // the end stays the end
}

TEST(FrameFile, DamagedFilesAreReportedNotShortened) {
  const std::string magic = "HVFRAME1";
  // One valid frame: length 3, offset 0, speaker 1, then three data bytes.
  const std::string good = Bytes({3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9});
  struct Case {
    const char* what;
    std::string content;
    const char* message;   // part of the EFrameFile message
    size_t frames_before;  // frames read before the failure
  };
  const Case cases[] = {
      {"empty file", "", "not a frame file", 0},
      {"wrong magic", "HVFRAME2" + good, "not a frame file", 0},
      {"short magic", "HVFR", "not a frame file", 0},
      {"header cut", magic + good + Bytes({3, 0, 0}), "frame 2 is cut short", 1},
      {"data cut", magic + good + Bytes({3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9}),
       "frame 2 is cut short", 1},
      {"impossible length", magic + Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}),
       "above the limit", 0},
      {"one above the limit", magic + Bytes({0xF1, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "above the limit", 0},
  };
  // The error may come from the constructor or from Next; both sit inside the try.
  for (const Case& c : cases) {
    std::istringstream in(c.content);
    size_t frames = 0;
    try {
      TFrameReader reader(in);
      while (reader.Next()) ++frames;
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EFrameFile& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    // Frames before the damage must still have been read, so a bad tail is reported rather than
    // silently dropped.
    EXPECT_EQ(frames, c.frames_before) << c.what;
  }
}

TEST(FrameFile, WriterRefusesAFrameNoDatagramCanCarry) {
  std::ostringstream out;
  TFrameWriter writer(out);
  // The size after construction counts only what the writer put out before any frame.
  const size_t header_only = out.str().size();
  EXPECT_THROW(writer.Write(0, 0, std::vector<uint8_t>(kMaxFrameBytes + 1)), EFrameFile);
  // The oversize frame must be refused before any of its bytes reach the stream.
  EXPECT_EQ(out.str().size(), header_only);  // nothing half-written
  EXPECT_EQ(writer.FramesWritten(), 0u);
}

}  // namespace
}  // namespace halvane
