// Audio files through libsndfile and the resampler: what the client reads,
// what it writes, and the one-line refusals of bad input.
#include "audio/audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "audio/resampler.h"
#include "audio_signals.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::TempDir;

// A file made with libsndfile directly, `channels` interleaved.
void WriteRaw(const std::string& path, int format, int rate, int channels,
              const std::vector<int16_t>& interleaved) {
  // A failed open stops only this helper, not the calling test; the count passed to sf_write_short
  // is of interleaved values, so six values in stereo are three frames.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_write_short(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
  sf_close(f);
}

// Counts sign changes, with zero taken as non-negative; one second of a tone at f Hz gives about
// 2f crossings, so 440 Hz gives 880.
size_t ZeroCrossings(std::span<const float> s) {
  size_t n = 0;
  for (size_t i = 1; i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  return n;
}

TEST(AudioFile, WrittenFilesReadBackSampleForSample) {
  TempDir dir;
  const std::vector<int16_t> samples = testing::Voiced(8000);
  for (const char* name : {"a.wav", "a.flac", "a.au", "a.aiff"}) {
    SCOPED_TRACE(name);
    {
      // Two Write calls, of 3000 samples and then the rest, must append into one file; the
      // writer's scope ends before the file is read back.
      TAudioFileWriter writer(dir.File(name), kVoiceSampleRate);
      writer.Write(std::span(samples).first(3000));
      writer.Write(std::span(samples).subspan(3000));
      EXPECT_EQ(writer.SamplesWritten(), samples.size());
    }
    TAudioClip clip = ReadAudioFile(dir.File(name));
    EXPECT_EQ(clip.SampleRate, kVoiceSampleRate);
    EXPECT_EQ(ToPcm16(clip.Samples), samples);
  }
  // Ogg Vorbis is lossy: the same length and the same sound, not the same
  // samples.
  {
    TAudioFileWriter writer(dir.File("a.ogg"), kVoiceSampleRate);
    writer.Write(samples);
  }
  TAudioClip ogg = ReadAudioFile(dir.File("a.ogg"));
  ASSERT_EQ(ogg.Samples.size(), samples.size());
  // Comparing the counts in tens lets lossy Vorbis move a few crossings, as long as both counts
  // land in the same ten.
  EXPECT_EQ(ZeroCrossings(ogg.Samples) / 10,
            ZeroCrossings(ReadAudioFile(dir.File("a.wav")).Samples) / 10);
}

TEST(AudioFile, StereoIsAveragedIntoMono) {
  TempDir dir;
  // Left +0.5, right -0.25, then left and right equal.
  WriteRaw(dir.File("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
           {16384, -8192, 16384, -8192, 1000, 1000});
  // Each frame is the mean of its two channels over 32768: (16384 - 8192) / 2 = 4096, and 4096 /
  // 32768 = 0.125.
  TAudioClip clip = ReadAudioFile(dir.File("s.wav"));
  EXPECT_EQ(clip.SampleRate, 44100);
  ASSERT_EQ(clip.Samples.size(), 3u);
  EXPECT_FLOAT_EQ(clip.Samples[0], 0.125f);
  EXPECT_FLOAT_EQ(clip.Samples[2], 1000.0f / 32768);
}

TEST(AudioFile, BadInputIsOneLineNamingTheFile) {
  TempDir dir;
  testing::WriteFile(dir.File("notes.wav"), "this is not audio, only text\n");
  testing::WriteFile(dir.File("empty.wav"), "");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir.File("missing.wav"),
       "cannot open " + dir.File("missing.wav") + ": No such file or directory"},
      {dir.Path(), dir.Path() + " is not an audio file libsndfile can read"},
      {dir.File("notes.wav"), dir.File("notes.wav") + " is not an audio file libsndfile can read"},
      {dir.File("empty.wav"), dir.File("empty.wav") + " is not an audio file libsndfile can read"},
  };
  for (const Case& c : cases) {
    try {
      ReadAudioFile(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const EAudio& e) {
      const std::string what = e.what();
      // The expected message must begin the text; more may follow it, but never a second line.
      EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  // An unknown extension is refused when the writer is built, before any file is made;
  // AudioFileTypeRefusal gives the same refusal as text.
  EXPECT_THROW(TAudioFileWriter(dir.File("out.mp3"), 8000), EAudio);
  EXPECT_EQ(
      AudioFileTypeRefusal(dir.File("out.mp3")),
      dir.File("out.mp3") + ": unknown audio file type (use .wav, .flac, .ogg, .aiff or .au)");
  // An uppercase extension is accepted, so the type check ignores case.
  EXPECT_FALSE(AudioFileTypeRefusal("x/y.WAV"));
  EXPECT_THROW(TAudioFileWriter(dir.File("no/such/folder.wav"), 8000), EAudio);
}

TEST(Resampler, KeepsDurationAndPitch) {
  // One second of 440 Hz from each rate: one second at 8 kHz, still 440 Hz
  // (880 zero crossings).
  for (int rate : {8000, 11025, 22050, 44100, 48000, 96000, 4000}) {
    SCOPED_TRACE(rate);
    // Rate 4000 checks upsampling as well as downsampling, and the 0.1 phase keeps the first
    // sample off zero.
    std::vector<float> tone(static_cast<size_t>(rate));
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.5f * std::sin(2 * M_PI * 440 * i / rate + 0.1);
    std::vector<float> out = Resample(tone, rate, kVoiceSampleRate);
    // A couple of samples of slack on the length and three crossings on the pitch allow for the
    // resampler's edges.
    EXPECT_NEAR(static_cast<double>(out.size()), 8000, 2);
    EXPECT_NEAR(static_cast<double>(ZeroCrossings(out)), 880, 3);
  }
}

TEST(Resampler, RefusesRatesBeyondItsRangeInOneLine) {
  const std::vector<float> some(100, 0.1f);
  // 8000 / 31 is about 258 and 8000 * 257 / 8000 is 257, both beyond the factor of 256; a rate of
  // 1 is far beyond it.
  for (int rate : {1, 31, 8000 * 257}) {
    try {
      Resample(some, rate, kVoiceSampleRate);
      ADD_FAILURE() << rate;
    } catch (const EAudio& e) {
      EXPECT_EQ(std::string(e.what()), "the resampler cannot convert " + std::to_string(rate) +
                                           " Hz to 8000 Hz (a factor of at most 256 either way)");
    }
  }
  EXPECT_NO_THROW(Resample(some, 32, kVoiceSampleRate));  // 250 times: still in range
}

}  // namespace
}  // namespace halvane
