#pragma once
// THVUDPListener: the voice-protocol thread of one virtual server.
//
// It is the only consumer of the server's packet buffer: every delivered
// packet, every timed-out and every closed connection arrives as one event,
// handled under the player-list lock and then the channel lock. An exception
// inside one event is logged and the event dropped; the thread goes on.
//
// Relayed voice is put on the wire by this thread after the event that
// queued it (when no further event waits, or after kFlushEvery events), so
// that a frame crosses two threads rather than three; the sender thread
// sends everything else (commands, resends, acknowledgements) and takes
// over whenever it holds the send turn.
//
// The owner starts it, asks it to stop, shuts the packet buffer down and joins
// it; the thread's last act is ThreadDone(1) on the buffer.

#include <atomic>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "transport/packet_buffers.h"
#include "voice/event_context.h"
#include "voice/server_record.h"

namespace halvane {

class THVUDPListener {
 public:
  explicit THVUDPListener(TServerRecord& server);
  ~THVUDPListener();  // joins

  THVUDPListener(const THVUDPListener&) = delete;
  THVUDPListener& operator=(const THVUDPListener&) = delete;

  // Loads the stored channels on the new thread, then serves events.
  void Start();
  // The loop ends once this is asked and the buffer is shut down.
  void RequestStop() { terminated_ = true; }
  void Join();

  // Tells every player the server goes down and empties the table.
  void KickAllPlayers();

  // Handles one event as the thread does, under the player-list lock and
  // then the channel lock (exposed so that tests can drive the listener
  // without a thread).
  void HandleEvent(TReceived event);

  // How many times the loop has come round: once per event, and at least
  // every kIdleTurnMs while idle. A service watchdog reads it from another
  // thread to tell a wedged listener from an idle one.
  uint64_t Turns() const { return turns_.load(std::memory_order_relaxed); }
  static constexpr uint32_t kIdleTurnMs = 250;

  // A test hook: while held, every listener of the process stops at the top
  // of its next turn (as a listener wedged in a handler would) until
  // released or asked to stop.
  static void HoldForTest(bool held) { held_.store(held, std::memory_order_relaxed); }

 private:
  void Execute();
  // HandleEvent's work under the two locks; the log lines it leaves in
  // `ctx` are written after them.
  void HandleEventLocked(TEventContext& ctx, TReceived event);
  void Dispatch(TEventContext& ctx, TPacket& packet) REQUIRES(ctx.Clients.Lock, ctx.Channels);
  // Sends what is due on this thread, unless the sender thread is sending
  // a batch (it then takes these packets next). Called with no lock held.
  void FlushSends();

  // Events handled in a row before what they queued is sent regardless.
  static constexpr int kFlushEvery = 16;

  TServerRecord& server_;
  // Holds the listener at the top of its turn while HoldForTest says so.
  void WaitWhileHeld();

  std::atomic<bool> terminated_{false};
  // Written by the loop only, one relaxed store per turn.
  std::atomic<uint64_t> turns_{0};
  static inline std::atomic<bool> held_{false};
  // Set inside Execute: the loop sends relayed voice itself after each
  // event instead of waking the sender thread for it.
  bool sends_itself_ = false;
  std::vector<PacketPtr> send_batch_;
  std::thread thread_;
};

}  // namespace halvane
