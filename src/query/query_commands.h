#pragma once
// TQueryCommands: the command set of the query port, run line by line on a
// connection's state.
//
// Every command appends its whole reply to a string (data lines, then "OK",
// or one "ERROR, <message>" line, or "error" for a line that names no
// command); the connection writes it after the command has returned, so no
// socket is written while a server's lock is held.
//
// Thread safety: one instance serves every connection thread at once; it
// holds no state of its own beyond the references it is given. Shared data is
// reached only under its owner's lock: the server list (each server is found
// by name for every command), a server's player list (pl, msg), its channel
// list (cl) and the database lock inside the account store.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/login_throttle.h"
#include "query/query_connection_data.h"

namespace halvane {

class TFreeBase;
class TServerList;
class TServerObject;
struct THostContext;

struct TQueryEnvironment {
  TServerList& Servers;
  TFreeBase& Database;
  // The frame of the servers that addserver creates; its ConfigPath is the
  // server.ini that records them.
  THostContext& Host;
  // Called before a failed login is answered; it waits (returning early on
  // shutdown), so that guessing passwords on one connection is slow.
  std::function<void()> FailedLoginPause;
  // Failed logins by address and account; null: none are counted.
  TLoginThrottle* Logins = nullptr;
  const TClock* Clock = &SystemClock();
};

class TQueryCommands {
 public:
  explicit TQueryCommands(TQueryEnvironment environment);

  // A new connection's state: nothing selected, not logged in, and a
  // snapshot of the listed servers.
  TQueryConnectionData NewConnection(std::string peer_address = "") const;

  // Runs one request line (without its line end) and appends the reply.
  // Answers false when the connection is to be closed (quit).
  bool HandleLine(TQueryConnectionData& data, std::string_view line, std::string& reply);

 private:
  // One command being run: the connection, the parameters, the reply.
  struct TCall {
    TQueryConnectionData& Data;
    const std::vector<std::string>& Params;
    std::string& Reply;

    void Line(std::string_view text);
    void SendOK();
    void SendError(std::string_view message);
  };
  using TVisit = std::function<void(TServerObject&)>;

  // The ConfigName of the server the command acts on: the selection, or the
  // first snapshot server on the port of the first parameter. Empty after an
  // error reply.
  std::string ResolveServer(TCall& call);
  // Runs `visit` on the named server under the list's lock. A server that is
  // no longer running is answered "serverport not found", and a selection of
  // it is cleared. Answers whether `visit` ran.
  bool WithServer(TCall& call, const std::string& name, const TVisit& visit);
  // The snapshot servers still listed, in snapshot order.
  std::vector<std::string> LiveSnapshot(const TQueryConnectionData& data);
  // The servers listed now, in list order.
  std::vector<std::string> ListedNames() const;
  bool NeedsLogin(TCall& call);
  // The login test, then the selection test.
  bool NeedsLoginAndSelection(TCall& call);

  void ServerPorts(TCall& call);
  void PlayerList(TCall& call);
  void ChannelList(TCall& call);
  void Version(TCall& call);
  void Select(TCall& call);
  void ServerInfo(TCall& call);
  void Message(TCall& call);
  void MessageAll(TCall& call);
  void StartServer(TCall& call);
  void StopServer(TCall& call);
  void RestartServer(TCall& call);
  void AddServer(TCall& call);
  void SetSetting(TCall& call);
  void Login(TCall& call);
  void AddAccount(TCall& call);
  void DeleteAccount(TCall& call);

  TQueryEnvironment env_;
};

}  // namespace halvane
