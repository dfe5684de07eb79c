/*
 * Carries out one settings change on a listed server: the change is made on a copy, a copy holding
 * an unstorable setting is refused, otherwise the server applies and writes it. Only a saved
 * change restarts the server, and that happens after the visit returns.
 */
#include "host/settings_change.h"

#include "host/server_list.h"
#include "host/server_object.h"
#include "host/server_section.h"

namespace halvane {

void SetServerPassword(TServerSettings& s, const std::string& value) {
  s.ServerPassword = value == kClearServerPassword ? std::string() : value;
}

TSettingsChangeResult ChangeServerSettings(TServerList& servers, const std::string& config_name,
                                           const std::function<void(TServerSettings&)>& change,
                                           bool type_as_set) {
  TSettingsChangeResult result;
  // Changed and written under the list's lock, so that neither a restart
  // nor another administrator's save comes between the two.
  const bool found = servers.VisitServer(config_name, [&](TServerObject& server) {
    // A copy, so the server's own settings stay untouched when the change is refused or not saved.
    TServerSettings next = *server.Voice().Settings();
    change(next);
    if (const std::string_view key = UnstorableSetting(next); !key.empty()) {
      result.Outcome = TSettingsChange::scRefused;
      result.Setting = key;
      return;
    }
    result.Outcome = server.ApplySettings(next, type_as_set) ? TSettingsChange::scChanged
                                                             : TSettingsChange::scNotSaved;
  });
  // An unlisted name answers the default result, scNoServer, with no setting.
  if (!found) return TSettingsChangeResult{};
  if (result.Outcome == TSettingsChange::scChanged) servers.RestartServer(config_name);
  return result;
}

}  // namespace halvane
