/*
 * Computes the codec mask and hands out and replaces the settings snapshot. Settings() copies the
 * shared pointer under settings_lock_, while SetSettings builds the new snapshot first and only
 * swaps it in under the lock.
 */
#include "voice/server_record.h"

#include "channels/channels.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"

namespace halvane {

uint32_t TServerSettings::CodecMask() const {
  uint32_t mask = 0;
  for (uint32_t codec = 0; codec < AllowCodec.size(); ++codec) {
    // For example, codecs 0 and 2 allowed give 0b101, which is 5.
    if (AllowCodec[codec]) mask |= 1u << codec;
  }
  return mask;
}

TServerRecord::TServerRecord() : settings_(std::make_shared<TServerSettings>()) {}

TServerRecord::~TServerRecord() = default;

std::shared_ptr<const TServerSettings> TServerRecord::Settings() const {
  TMutexLock guard(settings_lock_);
  return settings_;
}

void TServerRecord::SetSettings(TServerSettings settings) {
  // The snapshot is built before locking, so the lock covers only the pointer swap; a reader
  // holding the old snapshot keeps it alive.
  auto snapshot = std::make_shared<const TServerSettings>(std::move(settings));
  TMutexLock guard(settings_lock_);
  settings_ = std::move(snapshot);
}

}  // namespace halvane
