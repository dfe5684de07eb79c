#pragma once
// ExecuteCommand: the pseudo-files "*.hvcmd" through which the web
// administration changes anything. The command is the document path in
// upper case without its leading "/"; the request parameters are its form
// fields (names in any case). Each command acts on the request's selected
// server and answers with a redirect, normally to a message box.
//
//   SELECT_SERVER.HVCMD      SERVERID                          chooses the server
//   SETTINGS_SERVER.HVCMD    SERVERNAME SERVERWELCOMEMESSAGE SERVERMAXUSERS
//                            SERVERTYPE SERVERREGISTERTYPE CODEC...
//                            [SERVERPASSWORD] [SERVERPASSWORDCLEAR]   saves, restarts
//   ASK_DELETE_CLIENT.HVCMD  CLIENT                            asks first
//   DELETE_CLIENT.HVCMD      CLIENT
//   ADD_CLIENT.HVCMD         CLIENTLOGINNAME CLIENTPW1 CLIENTPW2
//                            CLIENTSERVERADMIN CLIENTSUPERSERVERADMIN
//   EDIT_CLIENT.HVCMD        CLIENT CLIENTPW1 CLIENTPW2 CLIENTSERVERADMIN
//                            CLIENTSUPERSERVERADMIN
//   CHANGE_PASSWORD.HVCMD    CLIENTPW1 CLIENTPW2                the request's own account
//   KICK_PLAYER.HVCMD        PLAYER NICK [REASON]               kicks from the server
//
// Rights: SELECT_SERVER and CHANGE_PASSWORD are every account's; the others
// need a super-administrator or the server administrator bit (1) on the
// managed server (TRequestState::ServerAdmin). Only a super-administrator
// grants or removes the super-administrator bit, and changes or deletes a
// super-administrator's account. A refusal is an error box and a log line
// naming the account. No password is ever set empty. The handler has checked
// the request's page token before any command runs. Runs on the request's
// thread; servers are changed under the server list's lock.

#include "web/web_context.h"

namespace halvane {

// Always handles the request.
bool ExecuteCommand(const TWebContext& context, TRequestState& state);

struct TServerSettings;
// The fields of a SETTINGS_SERVER form applied to `settings`: a codec is
// allowed exactly when its box ("CODEC<WebKey>") came as "1".
void ChangeSettings(const TRequestParams& form, TServerSettings& settings);

}  // namespace halvane
