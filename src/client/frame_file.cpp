/*
 * Reads and writes the frame-file format. TFrameWriter writes the 8-byte magic first, then for
 * each frame a 12-byte header (length, offset, speaker) and the data, flushing after each.
 * TFrameReader checks the magic and reads frames until a clean end of file. TFrameHeader::Layout
 * is a single field map used in both directions, by TLayoutWriter on write and TLayoutReader on
 * read, so the offsets of the two sides agree. Both sides reject lengths above kMaxFrameBytes, and
 * the whole-file helpers wrap them for a path.
 */
#include "client/frame_file.h"

#include <cstring>
#include <fstream>

#include "protocol/wire_layout.h"

namespace halvane {

namespace {

// What precedes the voice data of each frame.
struct TFrameHeader {
  uint32_t Length = 0;
  uint32_t OffsetMs = 0;
  uint32_t SpeakerId = 0;

  // Self is const TFrameHeader when writing and TFrameHeader when reading, so the same offsets
  // serve both.
  template <class Self, class F>
  static void Layout(Self& h, F& f) {
    f.U32(0, h.Length);
    f.U32(4, h.OffsetMs);
    f.U32(8, h.SpeakerId);
  }
};

}  // namespace

TFrameWriter::TFrameWriter(std::ostream& out) : out_(out) {
  // Written and flushed at once, so a recording with no frames is still a readable file of zero
  // frames.
  out_.write(kFrameFileMagic, sizeof kFrameFileMagic);
  out_.flush();
  if (!out_) throw EFrameFile("frame file: cannot write the header");
}

void TFrameWriter::Write(const TVoiceFrame& frame) {
  Write(frame.OffsetMs, frame.SpeakerId, frame.Data);
}

void TFrameWriter::Write(uint32_t offset_ms, uint32_t speaker_id, std::span<const uint8_t> data) {
  // Checked before anything is written, so a rejected frame leaves the stream ending at the last
  // complete frame.
  if (data.size() > kMaxFrameBytes) {
    throw EFrameFile("frame file: a frame of " + std::to_string(data.size()) +
                     " bytes is above the limit of " + std::to_string(kMaxFrameBytes));
  }
  // After the check above, the size fits in the u32 length field.
  const TFrameHeader written{static_cast<uint32_t>(data.size()), offset_ms, speaker_id};
  uint8_t header[kFrameHeaderSize];
  TLayoutWriter writer(header);
  TFrameHeader::Layout(written, writer);
  out_.write(reinterpret_cast<const char*>(header), sizeof header);
  out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out_.flush();
  if (!out_) throw EFrameFile("frame file: write failed");
  // Counted only after the write has succeeded.
  ++frames_;
}

TFrameReader::TFrameReader(std::istream& in) : in_(in) {
  char magic[sizeof kFrameFileMagic] = {};
  in_.read(magic, sizeof magic);
  // A file shorter than 8 bytes and one with different bytes are both rejected.
  if (in_.gcount() != sizeof magic || std::memcmp(magic, kFrameFileMagic, sizeof magic) != 0) {
    throw EFrameFile("frame file: not a frame file (the magic HVFRAME1 is missing)");
  }
}

std::optional<TVoiceFrame> TFrameReader::Next() {
  uint8_t header[kFrameHeaderSize];
  in_.read(reinterpret_cast<char*>(header), sizeof header);
  const std::streamsize got = in_.gcount();
  // Zero bytes read means a clean end; for example, 5 of 12 header bytes means a cut frame,
  // reported below.
  if (got == 0) return std::nullopt;
  // Frames are numbered from 1 in messages, so the first frame is reported as frame 1.
  const std::string where = "frame file: frame " + std::to_string(index_ + 1);
  if (got != static_cast<std::streamsize>(sizeof header)) throw EFrameFile(where + " is cut short");
  TFrameHeader read;
  TLayoutReader reader(header, sizeof header);
  TFrameHeader::Layout(read, reader);
  const uint32_t length = read.Length;
  // Checked before the resize, so a damaged length cannot make the reader allocate more than
  // kMaxFrameBytes.
  if (length > kMaxFrameBytes) {
    throw EFrameFile(where + " claims " + std::to_string(length) + " bytes, above the limit of " +
                     std::to_string(kMaxFrameBytes));
  }
  TVoiceFrame frame;
  frame.OffsetMs = read.OffsetMs;
  frame.SpeakerId = read.SpeakerId;
  frame.Data.resize(length);
  in_.read(reinterpret_cast<char*>(frame.Data.data()), length);
  if (in_.gcount() != static_cast<std::streamsize>(length))
    throw EFrameFile(where + " is cut short");
  // Advances only for complete frames, so the next error names the right frame.
  ++index_;
  return frame;
}

void WriteFrameFile(const std::string& path, const std::vector<TVoiceFrame>& frames) {
  // trunc replaces an existing file instead of appending to it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EFrameFile("frame file: cannot create " + path);
  TFrameWriter writer(out);
  for (const TVoiceFrame& frame : frames) writer.Write(frame);
}

std::vector<TVoiceFrame> ReadFrameFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFrameFile("frame file: cannot open " + path);
  TFrameReader reader(in);
  std::vector<TVoiceFrame> frames;
  while (auto frame = reader.Next()) frames.push_back(std::move(*frame));
  return frames;
}

}  // namespace halvane
