/*
 * Converts mono float samples between rates in one libsamplerate call. Equal rates return a plain
 * copy, and bad rates or converter errors throw EAudio.
 */
#include "audio/resampler.h"

#include <samplerate.h>

#include <cmath>
#include <string>

#include "audio/audio_file.h"

namespace halvane {

std::vector<float> Resample(std::span<const float> samples, int from_rate, int to_rate) {
  if (from_rate <= 0 || to_rate <= 0) {
    throw EAudio("cannot resample from " + std::to_string(from_rate) + " Hz to " +
                 std::to_string(to_rate) + " Hz");
  }
  if (from_rate == to_rate) return {samples.begin(), samples.end()};
  const double ratio = static_cast<double>(to_rate) / from_rate;
  if (!src_is_valid_ratio(ratio)) {
    throw EAudio("the resampler cannot convert " + std::to_string(from_rate) + " Hz to " +
                 std::to_string(to_rate) + " Hz (a factor of at most 256 either way)");
  }
  // The output buffer gets the ratio's size rounded up plus 16 spare frames; 1000 samples from
  // 16000 to 8000 Hz get room for ceil(500) + 16 = 516.
  std::vector<float> out(static_cast<size_t>(std::ceil(samples.size() * ratio)) + 16);
  SRC_DATA data{};
  data.data_in = samples.data();
  data.input_frames = static_cast<long>(samples.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  // Marking the input as complete lets this single call flush the converter's tail.
  data.end_of_input = 1;
  if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0) {
    throw EAudio(std::string("the resampler failed: ") + src_strerror(error));
  }
  // Only the frames actually generated are kept.
  out.resize(static_cast<size_t>(data.output_frames_gen));
  return out;
}

}  // namespace halvane
