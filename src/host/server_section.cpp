/*
 * Reads and writes a virtual server's ini section through one constant table, kKeys, whose entries
 * pair a key name with read and write functions and an optional storability test. Small templates
 * supply those functions per kind of setting: text, number, codec switch and the clamped player
 * limit; Key takes the test only from kinds that define one. ReadServerSection and
 * WriteServerSection walk the table in order, and UnstorableSetting checks only the entries that
 * carry a test.
 */
#include "host/server_section.h"

#include <cstdint>

#include "common/text.h"
#include "logging/log.h"

namespace halvane {

namespace {

struct TSectionKey {
  const char* Name;
  void (*Read)(const TIniFile& ini, std::string_view section, const char* key, TServerSettings& s);
  void (*Write)(TIniFile& ini, std::string_view section, const char* key, const TServerSettings& s);
  // Whether the value can be written as it is (null: always).
  bool (*Storable)(const TServerSettings& s) = nullptr;
};

// A text setting (a TBoundedString member, cut to its width when read).
template <auto Field>
struct TText {
  static void Read(const TIniFile& ini, std::string_view section, const char* key,
                   TServerSettings& s) {
    // A file edited by hand may hold control characters; they never reach
    // a player or the next write.
    s.*Field = WithoutControlCharacters(ini.ReadString(section, key, s.*Field));
  }
  static void Write(TIniFile& ini, std::string_view section, const char* key,
                    const TServerSettings& s) {
    ini.WriteString(section, key, s.*Field);
  }
  // Text with a control character is reported as not storable, so UnstorableSetting can name its
  // key.
  static bool Storable(const TServerSettings& s) { return !HasControlCharacter((s.*Field).str()); }
};

// A number setting, taken as the member's type.
template <auto Field>
struct TNumber {
  static void Read(const TIniFile& ini, std::string_view section, const char* key,
                   TServerSettings& s) {
    using T = std::remove_reference_t<decltype(s.*Field)>;
    // The member's current value is passed as the default, and the result is cast to the member's
    // own type.
    s.*Field = static_cast<T>(ini.ReadInteger(section, key, s.*Field));
  }
  static void Write(TIniFile& ini, std::string_view section, const char* key,
                    const TServerSettings& s) {
    ini.WriteInteger(section, key, s.*Field);
  }
};

// Whether codec number `Codec` is allowed.
template <size_t Codec>
struct TCodecSwitch {
  static void Read(const TIniFile& ini, std::string_view section, const char* key,
                   TServerSettings& s) {
    s.AllowCodec[Codec] = ini.ReadBool(section, key, s.AllowCodec[Codec]);
  }
  static void Write(TIniFile& ini, std::string_view section, const char* key,
                    const TServerSettings& s) {
    ini.WriteBool(section, key, s.AllowCodec[Codec]);
  }
};

// The player limit is a 16-bit field: a value outside it is clamped, and
// the operator is told.
struct TMaxUsers {
  static void Read(const TIniFile& ini, std::string_view section, const char* key,
                   TServerSettings& s) {
    int64_t max_users = ini.ReadInteger(section, key, s.ServerMaxUsers);
    // Held in int64_t so that values beyond 16 bits are seen before the cast: -5 becomes 0 and
    // 70000 becomes 65535, each with a warning naming the section.
    if (max_users < 0 || max_users > 65535) {
      const int64_t clamped = max_users < 0 ? 0 : 65535;
      LogFmt(lmtWarning, lmdAll, "SERVER", "ServerMaxUsers %1 of %2 is out of range, using %3",
             {max_users, std::string(section), clamped});
      max_users = clamped;
    }
    s.ServerMaxUsers = static_cast<uint16_t>(max_users);
  }
  static void Write(TIniFile& ini, std::string_view section, const char* key,
                    const TServerSettings& s) {
    ini.WriteInteger(section, key, s.ServerMaxUsers);
  }
};

template <class K>
constexpr TSectionKey Key(const char* name) {
  // The requires-expression holds only for kinds that declare Storable, here TText; the rest get a
  // null test, which UnstorableSetting treats as always storable.
  if constexpr (requires { &K::Storable; }) {
    return TSectionKey{name, &K::Read, &K::Write, &K::Storable};
  } else {
    return TSectionKey{name, &K::Read, &K::Write};
  }
}

// Table order is the order keys are written; the codec switches take their key names from the
// kCodecs entries.
constexpr TSectionKey kKeys[] = {
    Key<TText<&TServerSettings::ServerName>>("ServerName"),
    Key<TNumber<&TServerSettings::ServerType>>("ServerType"),
    Key<TText<&TServerSettings::ServerWelcomeMessage>>("ServerWelcomeMessage"),
    Key<TMaxUsers>("ServerMaxUsers"),
    Key<TNumber<&TServerSettings::ServerUDPPort>>("ServerUDPPort"),
    Key<TText<&TServerSettings::ServerPassword>>("ServerPassword"),
    Key<TNumber<&TServerSettings::ServerFlags>>("ServerFlags"),
    Key<TCodecSwitch<kCodecCelp51>>(kCodecs[kCodecCelp51].IniKey),
    Key<TCodecSwitch<kCodecCelp63>>(kCodecs[kCodecCelp63].IniKey),
    Key<TCodecSwitch<kCodecGSM148>>(kCodecs[kCodecGSM148].IniKey),
    Key<TCodecSwitch<kCodecGSM164>>(kCodecs[kCodecGSM164].IniKey),
    Key<TCodecSwitch<kCodecWindowsCELP52>>(kCodecs[kCodecWindowsCELP52].IniKey),
    Key<TText<&TServerSettings::WebPost_LinkURL>>("WebPost_LinkURL"),
};

}  // namespace

void ReadServerSection(const TIniFile& ini, std::string_view section, TServerSettings& settings) {
  for (const TSectionKey& key : kKeys) key.Read(ini, section, key.Name, settings);
}

void WriteServerSection(TIniFile& ini, std::string_view section, const TServerSettings& settings) {
  for (const TSectionKey& key : kKeys) key.Write(ini, section, key.Name, settings);
}

std::string_view UnstorableSetting(const TServerSettings& settings) {
  for (const TSectionKey& key : kKeys) {
    // Entries without a test are skipped; the first failing key is answered, so a ServerName
    // holding a tab gives "ServerName" even if later text is bad too.
    if (key.Storable && !key.Storable(settings)) return key.Name;
  }
  return {};
}

}  // namespace halvane
