/*
 * Wraps one libgsm state per encoder or decoder, created in the constructor and released in the
 * destructor, so each stream's frame-to-frame codec state lives in its own object.
 */
#include "audio/gsm_codec.h"

#include <gsm.h>

#include <algorithm>
#include <new>

namespace halvane {

TGsmEncoder::TGsmEncoder() : state_(gsm_create()) {
  if (!state_) throw std::bad_alloc();
}

TGsmEncoder::~TGsmEncoder() {
  gsm_destroy(state_);
}

TGsmFrame TGsmEncoder::Encode(const TGsmSamples& samples) {
  TGsmSamples copy = samples;  // libgsm takes a non-const pointer
  TGsmFrame frame{};
  gsm_encode(state_, copy.data(), frame.data());
  return frame;
}

TGsmDecoder::TGsmDecoder() : state_(gsm_create()) {
  if (!state_) throw std::bad_alloc();
}

TGsmDecoder::~TGsmDecoder() {
  gsm_destroy(state_);
}

bool TGsmDecoder::Decode(std::span<const uint8_t, kGsmFrameBytes> frame, TGsmSamples& samples) {
  TGsmFrame copy;
  std::copy(frame.begin(), frame.end(), copy.begin());
  // When gsm_decode rejects the frame, the output is zeroed, so a bad frame plays as silence.
  if (gsm_decode(state_, copy.data(), samples.data()) != 0) {
    samples.fill(0);
    return false;
  }
  return true;
}

}  // namespace halvane
