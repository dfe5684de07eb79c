/*
 * Helpers that build complete packets for transport tests and capture log output. Command and
 * maintenance builders write the sequence and resend fields before computing the checksum, and
 * every builder stamps one fixed peer address. TCaptureLog appends each written line to a vector
 * behind a shared pointer; ScopedCaptureLog installs it for its own lifetime and keeps that
 * pointer, so the captured lines stay readable after the log object is handed over or released.
 */
#pragma once
// Builders of wire packets for the transport tests: every transport field is
// given explicitly, and COMMAND/MAINTENANCE packets get a valid checksum.

#include <memory>
#include <string>
#include <vector>

#include "logging/log.h"
#include "protocol/packet_headers.h"

namespace halvane::testing {

inline constexpr const char* kPeerIP = "192.0.2.10";
inline constexpr uint16_t kPeerPort = 5000;

// A fixed peer lets tests check that addresses pass through unchanged.
inline PacketPtr WithPeer(PacketPtr packet) {
  packet->SetPeer(kPeerIP, kPeerPort);
  return packet;
}

// The checksum is computed last, because changing the sequence or resend count changes it.
inline PacketPtr Command(uint16_t code, uint32_t connection_id, uint32_t player_id,
                         uint32_t sequence, uint16_t resend = 0, size_t size = 24) {
  PacketPtr p = NewCommand(code, connection_id, player_id, size);
  TCommandView view(*p);
  view.SetSequence(sequence);
  view.SetResendCount(resend);
  SetChecksum(*p);
  return WithPeer(std::move(p));
}

// ACKs get no checksum: only the magic at offset 0 and the fields set through the view.
inline PacketPtr Ack(uint32_t connection_id, uint32_t player_id, uint32_t sequence,
                     uint16_t resend = 0) {
  auto p = std::make_unique<TPacket>(kAckSize);
  PutU16(p->Data(), 0, kMagicAck);
  TAckView view(*p);
  view.SetResendCount(resend);
  view.SetConnectionId(connection_id);
  view.SetPlayerId(player_id);
  view.SetSequence(sequence);
  return WithPeer(std::move(p));
}

// Voice layout as written here: magic at 0, connection id at 4, player id at 8, 16-bit sequence at
// 12; no checksum is set.
inline PacketPtr Voice(uint16_t magic, uint32_t connection_id, uint32_t player_id,
                       uint16_t sequence, size_t size) {
  auto p = std::make_unique<TPacket>(size);
  PutU16(p->Data(), 0, magic);
  PutU32(p->Data(), 4, connection_id);
  PutU32(p->Data(), 8, player_id);
  PutU16(p->Data(), 12, sequence);
  return WithPeer(std::move(p));
}

inline PacketPtr VoiceC2S(uint32_t connection_id, uint32_t player_id, uint16_t sequence,
                          size_t size = 20) {
  return Voice(kMagicVoiceC2S, connection_id, player_id, sequence, size);
}

inline PacketPtr VoiceS2C(uint32_t connection_id, uint32_t player_id, uint16_t sequence,
                          size_t size = 26) {
  return Voice(kMagicVoiceS2C, connection_id, player_id, sequence, size);
}

inline PacketPtr Maintenance(uint16_t type, uint32_t connection_id, uint32_t player_id,
                             uint32_t sequence, size_t size = 20) {
  PacketPtr p = NewMaintenance(type, connection_id, player_id, size);
  TMaintenanceView(*p).SetSequence(sequence);
  SetChecksum(*p);
  return WithPeer(std::move(p));
}

// Records every line written while installed as the process-wide log.
class TCaptureLog : public TLogObject {
 public:
  struct Line {
    std::string message, category;
    TLogMessageType type;
    TLogMessageDepth depth;
  };
  TCaptureLog() {
    MessageTypes = 0xFF;
    MessageDepths = 0xFF;
  }
  void WriteLine(std::string_view message, std::string_view category, TLogMessageType type,
                 TLogMessageDepth depth) override {
    // Copies the views into owned strings, since the caller's buffers need not outlive the call.
    lines->push_back({std::string(message), std::string(category), type, depth});
  }
  void Open() override {}
  void LogMemory(TLogMessageType, TLogMessageDepth, std::string_view) override {}

  // Shared so that ScopedCaptureLog can still read the lines once the log object itself has been
  // handed to InstallLogObject.
  std::shared_ptr<std::vector<Line>> lines = std::make_shared<std::vector<Line>>();
};

// Installs a TCaptureLog for the lifetime of the object (single-threaded tests).
class ScopedCaptureLog {
 public:
  ScopedCaptureLog() {
    auto log = std::make_unique<TCaptureLog>();
    lines_ = log->lines;
    InstallLogObject(std::move(log));
  }
  // Releases the installed log; a second ScopedCaptureLog alive at the same time would overlap
  // with this one.
  ~ScopedCaptureLog() { ReleaseLogObject(); }
  const std::vector<TCaptureLog::Line>& Lines() const { return *lines_; }

 private:
  std::shared_ptr<std::vector<TCaptureLog::Line>> lines_;
};

}  // namespace halvane::testing
