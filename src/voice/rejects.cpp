#include "voice/rejects.h"

namespace halvane {

void CountRejected(TServerRecord& server, TRejectReason reason, uint32_t /*player_id*/) {
  server.Rejects.Count(reason);
}

}  // namespace halvane
