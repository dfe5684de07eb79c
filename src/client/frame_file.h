#pragma once
// Frame files: voice frames as `halvane-client record` writes them and
// `halvane-client play` reads them.
//
// Layout, all integers little-endian:
//
//   offset 0   8 bytes   magic "HVFRAME1"
//   then, per frame:
//              u32       length of the voice data in bytes (0..kMaxFrameBytes)
//              u32       time offset in ms from the start of the recording
//              u32       speaker's player id (0 when not known, e.g. a file
//                        made by hand for `play`)
//              length    the voice data, exactly as relayed (after the
//                        22-byte VOICES2C header) or as sent (after the
//                        VOICEC2S header and target list)
//
// A file ends after the last complete frame; a file cut inside a frame or
// one with a length above kMaxFrameBytes is reported as damaged rather than
// read as a shorter file.
//
// Thread safety: a reader or writer belongs to one thread.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvane {

class EFrameFile : public std::runtime_error {
 public:
  explicit EFrameFile(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr char kFrameFileMagic[8] = {'H', 'V', 'F', 'R', 'A', 'M', 'E', '1'};
inline constexpr size_t kFrameHeaderSize = 12;
// The largest voice data one datagram can carry to the server (8192-byte
// datagrams, 16-byte VOICEC2S header).
inline constexpr uint32_t kMaxFrameBytes = 8192 - 16;

struct TVoiceFrame {
  uint32_t OffsetMs = 0;
  uint32_t SpeakerId = 0;
  std::vector<uint8_t> Data;

  bool operator==(const TVoiceFrame&) const = default;
};

// Writes the magic on construction and one frame per Write, flushed at once
// so that a recording stopped by a signal is complete up to its last frame.
class TFrameWriter {
 public:
  explicit TFrameWriter(std::ostream& out);
  // Throws EFrameFile for data above kMaxFrameBytes or a failed write.
  void Write(const TVoiceFrame& frame);
  void Write(uint32_t offset_ms, uint32_t speaker_id, std::span<const uint8_t> data);
  uint64_t FramesWritten() const { return frames_; }

 private:
  std::ostream& out_;
  uint64_t frames_ = 0;
};

// Reads the magic on construction (EFrameFile when it is not there).
class TFrameReader {
 public:
  explicit TFrameReader(std::istream& in);
  // The next frame; nullopt at the clean end of the file. Throws EFrameFile
  // for a cut frame or an impossible length.
  std::optional<TVoiceFrame> Next();

 private:
  std::istream& in_;
  uint64_t index_ = 0;
};

// Whole-file helpers; EFrameFile names the path when it cannot be opened.
void WriteFrameFile(const std::string& path, const std::vector<TVoiceFrame>& frames);
std::vector<TVoiceFrame> ReadFrameFile(const std::string& path);

}  // namespace halvane
