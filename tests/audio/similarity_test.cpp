// The alignment and the figures the end-to-end audio check relies on.
#include "audio/similarity.h"

#include <gtest/gtest.h>

#include <random>

#include "audio_signals.h"

namespace halvane {
namespace {

TEST(Similarity, FindsTheReferenceInsideARecording) {
  const std::vector<int16_t> reference = testing::Voiced(16000);
  for (int64_t lag : {0, 1, 159, 1234, 20000}) {
    std::vector<int16_t> recording(static_cast<size_t>(lag), 0);
    recording.insert(recording.end(), reference.begin(), reference.end());
    recording.resize(recording.size() + 4000, 0);
    TSimilarity s = CompareAligned(reference, recording, 24000);
    EXPECT_EQ(s.Lag, lag);
    EXPECT_DOUBLE_EQ(s.Correlation, 1.0);
    EXPECT_TRUE(std::isinf(s.SnrDb));
  }
}

TEST(Similarity, FiguresFallWithDamage) {
  const std::vector<int16_t> reference = testing::Voiced(16000);
  std::vector<int16_t> half(reference.size());
  for (size_t i = 0; i < half.size(); ++i) half[i] = static_cast<int16_t>(reference[i] / 2);
  TSimilarity s = CompareAt(reference, half, 0, 0, reference.size());
  EXPECT_NEAR(s.Correlation, 1.0, 1e-4);  // the same shape ...
  EXPECT_NEAR(s.SnrDb, 6.02, 0.05);       // ... at half the level: 6 dB of error

  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 1000);
  std::vector<int16_t> noisy = reference;
  for (int16_t& x : noisy) x = static_cast<int16_t>(x + noise(random));
  s = CompareAligned(reference, noisy, 1000);
  EXPECT_EQ(s.Lag, 0);
  EXPECT_LT(s.Correlation, 0.999);
  EXPECT_GT(s.Correlation, 0.9);

  // Shifted by 40 ms, speech no longer lines up.
  EXPECT_LT(CompareAt(reference, reference, 320, 0, reference.size()).Correlation, 0.5);
}

}  // namespace
}  // namespace halvane
