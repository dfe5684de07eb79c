#pragma once
// The voice codecs: their numbers on the wire, their names, and the names
// the operator surfaces give their "allowed" switch. Every list of codecs in
// the code is this table; its order is the codec number.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvane {

inline constexpr uint16_t kCodecCelp51 = 0;
inline constexpr uint16_t kCodecCelp63 = 1;
inline constexpr uint16_t kCodecGSM148 = 2;
inline constexpr uint16_t kCodecGSM164 = 3;
inline constexpr uint16_t kCodecWindowsCELP52 = 4;

struct TCodecInfo {
  uint16_t Number;
  std::string_view Name;  // as players see it: "GSM 14.8"
  // The switch of server.ini's server section that allows the codec.
  const char* IniKey;
  // The query's "serverinfo" line that shows the switch, without "=".
  std::string_view QueryKey;
  // The label of the codec's voice frame counter in the metrics.
  std::string_view MetricLabel;
  // The web administration's name for the switch: its form field is
  // "CODEC<WebKey>", its page placeholder "%%SERVERCFG_CODEC_<WebKey>_SELECTED%%".
  std::string_view WebKey;
};

inline constexpr std::array<TCodecInfo, 5> kCodecs = {{
    {kCodecCelp51, "CELP 5.1", "AllowCodecCelp51", "server_codeccelp51", "celp51", "Celp51"},
    {kCodecCelp63, "CELP 6.3", "AllowCodecCelp63", "server_codeccelp63", "celp63", "Celp63"},
    {kCodecGSM148, "GSM 14.8", "AllowCodecGSM148", "server_codecgsm148", "gsm148", "GSM148"},
    {kCodecGSM164, "GSM 16.4", "AllowCodecGSM164", "server_codecgsm164", "gsm164", "GSM164"},
    {kCodecWindowsCELP52, "Windows CELP 5.2", "AllowCodecWindowsCELP52",
     "server_codecwindowscelp52", "windows-celp52", "WindowsCELP52"},
}};

inline constexpr size_t kCodecCount = kCodecs.size();

// The codec numbered `number`; null when no codec has that number.
constexpr const TCodecInfo* FindCodec(uint32_t number) {
  return number < kCodecCount ? &kCodecs[number] : nullptr;
}

namespace codecs_detail {
constexpr bool NumbersAreIndexes() {
  for (size_t i = 0; i < kCodecCount; ++i) {
    if (kCodecs[i].Number != i) return false;
  }
  return true;
}
// The ini switch and the web administration's field name the codec alike.
constexpr bool IniKeysEndWithWebKeys() {
  constexpr std::string_view kPrefix = "AllowCodec";
  for (const TCodecInfo& codec : kCodecs) {
    const std::string_view ini = codec.IniKey;
    if (!ini.starts_with(kPrefix) || ini.substr(kPrefix.size()) != codec.WebKey) return false;
  }
  return true;
}
}  // namespace codecs_detail
static_assert(codecs_detail::NumbersAreIndexes(), "kCodecs is indexed by codec number");
static_assert(codecs_detail::IniKeysEndWithWebKeys(), "a codec's ini switch is AllowCodec<WebKey>");

}  // namespace halvane
