#pragma once
// The insides of a TVoiceServer, for the voice library itself and for its
// tests and benchmarks: the record and the listener, and a server prepared
// without threads or socket, whose listener the caller drives event by
// event. No other library includes this header (a source check says so).

#include <string>

#include "voice/voice_server.h"

namespace halvane {

class THVUDPListener;
struct TServerRecord;

struct TVoiceServerInternals {
  static TServerRecord& Record(TVoiceServer& server) { return *server.record_; }
  // Null while the server has no parts (before a start, after a stop).
  static THVUDPListener* Listener(TVoiceServer& server) { return server.listener_.get(); }
  // The parts a start makes (player list, channel list with the stored
  // channels loaded, packet buffer on the context's clock, a listener that
  // is not started), without the socket and the threads. Released by the
  // server's destruction.
  static void Prepare(TVoiceServer& server, const std::string& config_name,
                      const TServerSettings& settings);
};

}  // namespace halvane
