#pragma once
// TServerSettings: what an operator sets of one virtual server.

#include <array>
#include <cstdint>

#include "common/bounded_string.h"
#include "common/version.h"
#include "protocol/codecs.h"

namespace halvane {

// The settings of a virtual server, as read from its section of server.ini.
struct TServerSettings {
  int32_t ServerUDPPort = 8767;
  TBoundedString<29> ServerName = "Halvane Server";
  TBoundedString<29> Platform = "Win32";
  uint16_t VersionMajor = kVersionMajor;
  uint16_t VersionMinor = kVersionMinor;
  uint16_t VersionRelease = kVersionRelease;
  uint16_t VersionBuild = kVersionBuild;
  uint16_t ServerType = 1;  // 1 clan, 2 public; while running 4 set and 8 clear
  TBoundedString<255> ServerWelcomeMessage;
  // Allowed codecs, indexed by codec number (kCodecs).
  std::array<bool, kCodecCount> AllowCodec{true, true, true, true, true};
  uint16_t ServerMaxUsers = 12;
  TBoundedString<29> ServerPassword;
  uint16_t ServerFlags = 2;
  TBoundedString<255> WebPost_LinkURL;

  bool CodecAllowed(uint32_t codec) const { return codec < kCodecCount && AllowCodec[codec]; }
  // Bit n set when codec n is allowed.
  uint32_t CodecMask() const;
};

}  // namespace halvane
