#pragma once
// ExecuteCommand: the pseudo-files "*.hvcmd" through which the web
// administration changes anything. The command is the document path in
// upper case without its leading "/"; the request parameters are its form
// fields (names in any case). Each command acts on the request's selected
// server and answers with a redirect, normally to a message box.
//
//   SELECT_SERVER.HVCMD      SERVERID                          chooses the server
//   SETTINGS_SERVER.HVCMD    SERVERNAME SERVERWELCOMEMESSAGE SERVERMAXUSERS
//                            SERVERTYPE SERVERREGISTERTYPE CODEC...   saves, restarts
//   ASK_DELETE_CLIENT.HVCMD  CLIENT                            asks first
//   DELETE_CLIENT.HVCMD      CLIENT
//   ADD_CLIENT.HVCMD         CLIENTLOGINNAME CLIENTPW1 CLIENTPW2
//                            CLIENTSERVERADMIN CLIENTSUPERSERVERADMIN
//   EDIT_CLIENT.HVCMD        CLIENT CLIENTPW1 CLIENTPW2 CLIENTSERVERADMIN
//                            CLIENTSUPERSERVERADMIN
//
// The super-administrator bit of an account is granted or removed only by a
// request that authenticated as a super-administrator. Runs on the request's
// thread; servers are changed under the server list's lock.

#include "web/web_context.h"

namespace halvane {

// Always handles the request.
bool ExecuteCommand(const TWebContext& context, TRequestState& state);

}  // namespace halvane
