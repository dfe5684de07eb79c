#pragma once
// The voice frame layout of the project's own client for the two GSM codec
// numbers (the README's "Voice frames of halvane-client" shows it too).
//
//   attribute byte   the codec number, 2 or 3, so that a listener decodes
//                    without knowing the channel's codec
//   attribute word   the number, modulo 65536, of the datagram's first GSM
//                    frame in the speaker's stream (20 ms per frame); the
//                    listener orders frames and finds the lost ones by it
//   voice data       whole 33-byte GSM 06.10 frames in time order:
//                      codec 2 (GSM 14.8): 4 frames (80 ms) a datagram
//                      codec 3 (GSM 16.4): 2 frames (40 ms) a datagram
//                    a speaker fills its stream's end with silence to a
//                    whole datagram; a listener takes 1 to 4 (or 2) frames
//
// The numbers are the bit rates on the wire with the 16-byte VOICEC2S
// header: (16 + 4 * 33) bytes per 80 ms = 14.8 kbit/s and (16 + 2 * 33)
// bytes per 40 ms = 16.4 kbit/s. The CELP codecs (0, 1, 4) have no library
// here and are refused.
//
// Pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/gsm_codec.h"
#include "protocol/codecs.h"

namespace halvane {

inline constexpr uint8_t kCodecGsm148 = kCodecGSM148;
inline constexpr uint8_t kCodecGsm164 = kCodecGSM164;
inline constexpr int64_t kGsmFrameMicros = 20000;

// GSM frames a full datagram of `codec` holds; 0 for a codec without GSM.
size_t GsmFramesPerDatagram(int codec);
// Why the client cannot speak `codec`, as one line; nullopt for 2 and 3.
std::optional<std::string> CodecRefusal(int codec);

struct TVoiceDatagram {
  uint8_t Codec = kCodecGsm164;  // the attribute byte
  uint16_t FirstFrame = 0;       // the attribute word
  std::vector<uint8_t> Data;     // whole GSM frames

  size_t Frames() const { return Data.size() / kGsmFrameBytes; }
  bool operator==(const TVoiceDatagram&) const = default;
};

// 8 kHz samples as the datagrams of one stream, frames numbered from
// `first_frame`, the end filled with silence to a whole datagram. `codec`
// must be 2 or 3 (std::invalid_argument otherwise).
std::vector<TVoiceDatagram> EncodeSpeech(std::span<const int16_t> samples, uint8_t codec,
                                         uint16_t first_frame = 0);

// A received datagram's GSM frames; nullopt when the attribute byte is not
// 2 or 3 or the data is not 1 to GsmFramesPerDatagram whole frames.
struct TGsmPayload {
  uint8_t Codec = 0;
  uint16_t FirstFrame = 0;
  std::span<const uint8_t> Data;

  size_t Frames() const { return Data.size() / kGsmFrameBytes; }
  std::span<const uint8_t, kGsmFrameBytes> Frame(size_t i) const {
    return Data.subspan(i * kGsmFrameBytes).first<kGsmFrameBytes>();
  }
};
std::optional<TGsmPayload> ParseGsmPayload(uint8_t attribute_byte, uint16_t attribute_word,
                                           std::span<const uint8_t> data);

}  // namespace halvane
