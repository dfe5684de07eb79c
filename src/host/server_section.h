#pragma once
// A virtual server's own section of server.ini. One table of keys, in the
// order they are written, drives both reading and writing, so that a key
// cannot be read under one name and written under another, or forgotten on
// one side.

#include <string_view>

#include "common/ini_file.h"
#include "voice/server_record.h"

namespace halvane {

// Reads every key of the section into `settings`; a missing key keeps the
// value `settings` has. A ServerMaxUsers outside 0..65535 is clamped with a
// warning.
void ReadServerSection(const TIniFile& ini, std::string_view section, TServerSettings& settings);
// Writes every key of the section (in memory; the caller flushes the file).
void WriteServerSection(TIniFile& ini, std::string_view section, const TServerSettings& settings);
// The key of the first text setting that holds a control character (which
// the file cannot keep); empty when there is none.
std::string_view UnstorableSetting(const TServerSettings& settings);

}  // namespace halvane
