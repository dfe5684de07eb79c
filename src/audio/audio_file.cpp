/*
 * Reads an audio file through libsndfile into one mono float clip by averaging its channels, and
 * writes 16-bit mono files whose container follows the file name's extension. FormatFor is the one
 * table of writable extensions, so AudioFileTypeRefusal and the writer's constructor always agree
 * on what is refused. ToPcm16 turns clip samples into the 16-bit values that
 * TAudioFileWriter::Write takes.
 */
#include "audio/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace halvane {

namespace {

// Lowercased text after the last dot, or empty when there is no dot or the dot sits in a folder
// name: "Song.WAV" gives "wav", "/a.b/clip" gives "".
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// The libsndfile format for a file name; 0 for none.
int FormatFor(const std::string& path) {
  const std::string ext = Extension(path);
  if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  if (ext == "aiff" || ext == "aif") return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  if (ext == "au") return SF_FORMAT_AU | SF_FORMAT_PCM_16;
  if (ext == "ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  return 0;
}

}  // namespace

TAudioClip ReadAudioFile(const std::string& path) {
  // libsndfile reports a missing or unreadable file as an unrecognised
  // format; asking the system first gives the real reason.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw EAudio("cannot open " + path + ": " + std::strerror(errno));
  SF_INFO info{};
  // SF_TRUE hands the descriptor to libsndfile, which closes it in sf_close.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    throw EAudio(path + " is not an audio file libsndfile can read (" + sf_strerror(nullptr) + ")");
  }
  TAudioClip clip;
  clip.SampleRate = info.samplerate;
  const int channels = info.channels;
  if (channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    throw EAudio(path + ": no channels or no sample rate in the header");
  }
  // Integer division of whole seconds: at 48000 Hz the limit of 14400 s lets through anything
  // under 14401 s.
  if (info.frames / info.samplerate > kMaxAudioFileSeconds) {
    sf_close(file);
    throw EAudio(path + " lasts longer than " + std::to_string(kMaxAudioFileSeconds / 3600) +
                 " hours, more than the client holds in memory");
  }
  clip.Samples.reserve(static_cast<size_t>(info.frames));
  // One block holds 4096 interleaved frames, so its size scales with the channel count.
  std::vector<float> block(4096 * static_cast<size_t>(channels));
  while (true) {
    const sf_count_t frames = sf_readf_float(file, block.data(), 4096);
    // Zero frames ends both at the end of the file and on a read error; sf_error below tells the
    // two apart.
    if (frames <= 0) break;
    for (sf_count_t f = 0; f < frames; ++f) {
      float sum = 0;
      // Frame f's channels lie side by side: a stereo frame of 0.5 and -0.1 becomes 0.2.
      for (int c = 0; c < channels; ++c) sum += block[f * channels + c];
      clip.Samples.push_back(sum / channels);
    }
  }
  const int error = sf_error(file);
  const std::string text = error ? sf_strerror(file) : "";
  sf_close(file);
  if (error) throw EAudio(path + ": " + text);
  return clip;
}

std::optional<std::string> AudioFileTypeRefusal(const std::string& path) {
  if (FormatFor(path) != 0) return std::nullopt;
  return path + ": unknown audio file type (use .wav, .flac, .ogg, .aiff or .au)";
}

// The extension is checked before sf_open, so an unknown type creates no file.
TAudioFileWriter::TAudioFileWriter(const std::string& path, int sample_rate) : path_(path) {
  if (auto refusal = AudioFileTypeRefusal(path)) throw EAudio(*refusal);
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = FormatFor(path);
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) throw EAudio("cannot create " + path + ": " + sf_strerror(nullptr));
}

TAudioFileWriter::~TAudioFileWriter() {
  Close();
}

void TAudioFileWriter::Write(std::span<const int16_t> samples) {
  // After Close, or for an empty span, nothing is written and the count stays.
  if (!file_ || samples.empty()) return;
  const sf_count_t n =
      sf_write_short(file_, samples.data(), static_cast<sf_count_t>(samples.size()));
  if (n != static_cast<sf_count_t>(samples.size())) {
    throw EAudio("cannot write " + path_ + ": " + sf_strerror(file_));
  }
  // The count grows only after a complete write; a short write throws first.
  written_ += samples.size();
}

void TAudioFileWriter::Close() {
  // Safe to call twice: the null check makes the destructor's call a no-op after an explicit
  // Close.
  if (!file_) return;
  sf_close(file_);
  file_ = nullptr;
}

std::vector<int16_t> ToPcm16(std::span<const float> samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // 1.0 scales to 32768 and is clipped to 32767; -1.0 gives -32768; 0.5 gives 16384.
    const float scaled = std::round(samples[i] * 32768.0f);
    out[i] = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
  return out;
}

}  // namespace halvane
