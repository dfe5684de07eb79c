#pragma once
// TTCPQuery: the line-oriented administration port of the process.
//
// It owns one TCP listener with its accept thread and one thread per
// connection. Each connection is greeted with "[HV]" CR LF and then sends one
// command per line (see TQueryCommands). At most MaxConnections are open at
// a time, and at most MaxConnectionsPerAddress from one address; a further
// one is greeted, closed and logged with the address that holds the slots.
// A connection that has not logged in is closed once IdleWithoutLogin has
// passed without a complete line. Logins are throttled by address and
// account (TLoginThrottle), across all connections.
//
// A listener that cannot be opened (the port is taken, say) is logged and
// leaves the object inactive; the process runs on without the query port.
//
// Threads: the constructor and destructor belong to the owner. The
// destructor wakes every thread it started (the accept wait through an
// eventfd, blocking reads and writes by shutting the sockets down, the pause
// after a failed login through its condition variable) and returns once all
// of them have ended. lock_ guards the connection table, the list of ended
// connections and the stop flag.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/address_slots.h"
#include "common/clock.h"
#include "common/login_throttle.h"
#include "common/mutex.h"
#include "host/startup.h"
#include "query/query_commands.h"

namespace halvane {

struct TQueryOptions {
  // Measures the pause after a failed login, the idle time and the login
  // throttle's bars.
  const TClock* Clock = &SystemClock();
  std::chrono::milliseconds FailedLoginDelay{1000};
  size_t MaxConnections = 128;
  size_t MaxConnectionsPerAddress = 8;
  std::chrono::milliseconds IdleWithoutLogin{30000};
  // How often an idle connection reads the clock; a test that moves the
  // clock by hand makes it short.
  std::chrono::milliseconds IdleCheckStep{1000};
};

class TTCPQuery : public TProcessService {
 public:
  // Listens on the context's "TCPQueryPort" (0: an ephemeral port), bound to
  // "BoundToIp" when that is set.
  explicit TTCPQuery(const TServiceContext& context, TQueryOptions options = {});
  ~TTCPQuery() override;

  TTCPQuery(const TTCPQuery&) = delete;
  TTCPQuery& operator=(const TTCPQuery&) = delete;

  // "TCP query port <port>", or why the port is not served.
  std::string Describe() const override;
  bool Active() const { return listen_socket_ >= 0; }
  // The port listened on; 0 when inactive.
  uint16_t Port() const { return port_; }
  // Connections whose thread is still serving them.
  size_t OpenConnections() const;

 private:
  struct TConnection {
    int Socket = -1;
    std::string PeerAddress;
    TAddressSlot Slot;  // given back when the connection ends
    std::thread Thread;
  };

  bool Listen(const std::string& bound_ip, int64_t port);
  void AcceptLoop();
  // Takes one connection; false when the system had no resources for it.
  bool Accept();
  void Serve(TConnection& connection);
  void EndConnection(TConnection& connection);
  // Joins and closes the connections whose thread has ended.
  void Reap();
  void Wake();
  void PauseAfterFailedLogin();

  const TQueryOptions options_;
  const int64_t configured_port_;
  const std::string bound_ip_;
  TLoginThrottle logins_;
  TAddressSlots slots_;
  TQueryCommands commands_;
  int listen_socket_ = -1;
  int wake_fd_ = -1;  // eventfd: a connection ended, or the destructor runs
  uint16_t port_ = 0;
  std::string failure_;  // why the port is not served
  std::thread accept_thread_;

  mutable TMutex lock_;
  std::condition_variable_any stopping_;
  bool stop_ GUARDED_BY(lock_) = false;
  std::list<std::unique_ptr<TConnection>> connections_ GUARDED_BY(lock_);
  // Connections of connections_ whose thread has ended and waits to be
  // joined; Reap() takes them out of both.
  std::vector<const TConnection*> ended_ GUARDED_BY(lock_);
};

}  // namespace halvane
