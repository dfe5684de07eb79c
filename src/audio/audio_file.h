#pragma once
// Audio files through libsndfile (WAV, FLAC, Ogg/Vorbis, AIFF, AU and the
// other formats it knows): a whole file read as one mono clip, and a 16-bit
// writer that appends as it goes.
//
// Failures are EAudio with one line that names the file and the reason, so
// that a command can print it as it is.
//
// Thread safety: a writer belongs to one thread; ReadAudioFile is safe from
// any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace halvane {

class EAudio : public std::runtime_error {
 public:
  explicit EAudio(const std::string& message) : std::runtime_error(message) {}
};

// Mono samples in [-1, 1] at SampleRate.
struct TAudioClip {
  int SampleRate = 0;
  std::vector<float> Samples;

  double Seconds() const { return SampleRate ? double(Samples.size()) / SampleRate : 0; }
};

// The whole file, its channels averaged into one. Throws EAudio when the
// file cannot be opened, is not audio libsndfile knows, is cut short, or
// lasts longer than kMaxAudioFileSeconds (it is held in memory whole).
inline constexpr int64_t kMaxAudioFileSeconds = 4 * 3600;
TAudioClip ReadAudioFile(const std::string& path);

// Writes 16-bit mono PCM at `sample_rate`; the container follows the file
// name's extension (.wav, .flac, .ogg, .aiff, .au; anything else is refused).
class TAudioFileWriter {
 public:
  TAudioFileWriter(const std::string& path, int sample_rate);
  ~TAudioFileWriter();

  TAudioFileWriter(const TAudioFileWriter&) = delete;
  TAudioFileWriter& operator=(const TAudioFileWriter&) = delete;

  void Write(std::span<const int16_t> samples);
  // Writes the header's final length; the destructor does it as well.
  void Close();
  uint64_t SamplesWritten() const { return written_; }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  uint64_t written_ = 0;
};

// Why TAudioFileWriter would refuse `path`'s extension; nullopt when it is
// one it writes.
std::optional<std::string> AudioFileTypeRefusal(const std::string& path);

// [-1, 1] to 16 bits, rounded and clipped.
std::vector<int16_t> ToPcm16(std::span<const float> samples);

}  // namespace halvane
