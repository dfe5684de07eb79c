#pragma once
// An in-process frame for virtual servers, as the process would give them:
// a temporary folder with server.ini and server.db, the open database and a
// server list. Servers bind 127.0.0.1, on ephemeral ports unless configured.

#include <string>
#include <utility>
#include <vector>

#include "host/server_list.h"
#include "host/server_object.h"
#include "persistence/free_base.h"
#include "support/temp_dir.h"
#include "transport/receive_pool.h"
#include "voice/server_record.h"
#include "voice/voice_server_internals.h"

namespace halvane::testing {

// A server's record, for tests that look inside it.
inline TServerRecord& RecordOf(TServerObject& server) {
  return TVoiceServerInternals::Record(server.Voice());
}

struct TTestHost {
  TTestHost();
  ~TTestHost();  // stops every server

  // Writes key=value lines into the section `name` of server.ini; the UDP
  // port is 0 (ephemeral) unless the section names one.
  void Configure(const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& lines);
  // Starts the server of section `name` and waits for its listener to load
  // the channels (its first act), so that tests start after it. Null when
  // the start failed.
  TServerObject* Start(const std::string& name);

  TempDir dir;
  TFreeBase db;
  // Declared before the list: it outlives every server's endpoint.
  TReceivePool receive_pool{2};
  TServerList list;
  THostContext host;
};

}  // namespace halvane::testing
