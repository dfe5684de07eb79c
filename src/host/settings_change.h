#pragma once
// ChangeServerSettings: the one way an administrator's change of a virtual
// server's settings is made, from the web administration's settings form as
// from the query port's `set`: checked, written to server.ini, undone when
// the file cannot be written, and followed by a restart of the server.

#include <functional>
#include <string>

#include "voice/server_settings.h"

namespace halvane {

class TServerList;

enum class TSettingsChange {
  scChanged,   // saved; the server was restarted with the new settings
  scNoServer,  // no server of that name is listed
  scRefused,   // a text setting holds a control character: nothing changed
  scNotSaved,  // server.ini could not be written: nothing changed
};

struct TSettingsChangeResult {
  TSettingsChange Outcome = TSettingsChange::scNoServer;
  std::string Setting;  // for scRefused, the key that was refused
};

// The value that clears a server password: the query's `set serverpassword`
// has no other way to say "none", and the settings form's box sends it.
inline constexpr const char* kClearServerPassword = "#CLEAR#";
// Sets `s`'s server password to `value`, or clears it for kClearServerPassword.
void SetServerPassword(TServerSettings& s, const std::string& value);

// Applies `change` to a copy of the settings of the listed server
// `config_name`. With `type_as_set` the file keeps the server type as the
// change set it (TServerObject::KeepServerTypeAsSet). Takes the server
// list's lock; the caller must not hold it.
TSettingsChangeResult ChangeServerSettings(TServerList& servers, const std::string& config_name,
                                           const std::function<void(TServerSettings&)>& change,
                                           bool type_as_set = false);

}  // namespace halvane
