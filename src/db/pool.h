#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "tools/context.h"

namespace orvell {

struct PoolOptions {
  // At most this many connections open at once; callers wait beyond that.
  int max_open = 1;
  // At most this many kept open while unused.
  int max_idle = 1;
  // Unused connections older than this are closed.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::minutes(3);
  // A caller arriving while others wait may take a connection that has just
  // come back, which spares a thread switch per loan; but once the first
  // waiter has waited this long, returned connections go straight to it.
  std::chrono::steady_clock::duration handoff_after = std::chrono::milliseconds(1);
  ConnectionOptions connection;
};

// Connections to one database file, opened on demand and reused.
class Pool {
 public:
  // A connection on loan; returned to the pool when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Connection> connection) : pool_(pool), connection_(std::move(connection)) {}
    void Return();

    Pool* pool_ = nullptr;
    std::unique_ptr<Connection> connection_;
  };

  // Opens one connection right away so that a bad path or configuration
  // fails here rather than at the first query.
  static Result<std::unique_ptr<Pool>> Open(std::string path, PoolOptions options);
  ~Pool();

  // A free connection, waiting while all are taken; fails when `context` ends
  // first or the pool is closed. Callers are served in the order they came:
  // a returned connection goes straight to the longest waiting caller, so
  // that a caller arriving just then cannot overtake the queue.
  Result<Lease> Acquire(const Context& context = {});
  // Like Acquire, but ahead of every waiting caller: for a short job that
  // holds everyone up and should hold them up as briefly as possible.
  Result<Lease> AcquireFirst();

  // Closes the unused connections and refuses new loans; leased connections
  // close when they come back.
  void Close();

  int max_open() const { return options_.max_open; }
  // Connections open right now (leased or idle).
  int open_count() const;
  // Callers queued for a connection right now.
  int waiting_count() const;

 private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  // A caller queued for a connection.
  struct Waiter {
    std::chrono::steady_clock::time_point since;
    // Asked to go ahead of everyone: served as soon as a connection is back.
    bool first = false;
    std::condition_variable wake;
    std::unique_ptr<Connection> handed;
  };

  Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(std::move(options)) {}
  Result<Lease> Acquire(const Context& context, bool first);
  void Release(std::unique_ptr<Connection> connection);
  // Removes `waiter` from the queue, if still there, and lets the next one
  // look again.
  void Leave(Waiter& waiter);
  void WakeFirstWaiter();
  // Whether the first queued caller has waited `handoff_after` or longer,
  // or asked to go first.
  bool StarvingLocked() const;

  const std::string path_;
  const PoolOptions options_;
  mutable std::mutex mu_;
  std::deque<Waiter*> waiters_;
  std::vector<Idle> idle_;
  int open_ = 0;
  bool closed_ = false;
};

}  // namespace orvell
