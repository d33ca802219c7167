/*
 * Lends connections from a bounded set and queues callers when none is free. Acquire takes the
 * newest idle connection, opens one while below max_open, or waits; Release hands the connection
 * to a starving waiter, keeps it idle or closes it. A Lease gives its connection back when
 * destroyed, so leases must not outlive the pool. The queue, the idle list and open_ are guarded
 * by mu_ once the pool is shared, and open_ also counts connections on loan or still being opened.
 */
#include "db/pool.h"

#include <algorithm>

#include "db/context_wait.h"

namespace orvell {

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = std::exchange(other.pool_, nullptr);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

Pool::Lease::~Lease() { Return(); }

void Pool::Lease::Return() {
  if (pool_ != nullptr && connection_ != nullptr) pool_->Release(std::move(connection_));
  pool_ = nullptr;
}

Result<std::unique_ptr<Pool>> Pool::Open(std::string path, PoolOptions options) {
  options.max_open = std::max(options.max_open, 1);
  options.max_idle = std::clamp(options.max_idle, 0, options.max_open);
  std::unique_ptr<Pool> pool(new Pool(std::move(path), std::move(options)));
  auto first = Connection::Open(pool->path_, pool->options_.connection);
  if (!first) return Fail(first.error());
  // Counted before Release, which lowers the count again when max_idle is 0 and it closes the
  // connection.
  pool->open_ = 1;
  pool->Release(std::move(*first));
  return pool;
}

Pool::~Pool() { Close(); }

int Pool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

int Pool::waiting_count() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(waiters_.size());
}

Result<Pool::Lease> Pool::Acquire(const Context& context) { return Acquire(context, false); }

Result<Pool::Lease> Pool::AcquireFirst() { return Acquire({}, true); }

Result<Pool::Lease> Pool::Acquire(const Context& context, bool first) {
  std::unique_lock lock(mu_);
  Waiter me;
  bool queued = false;
  auto my_turn = [&] {
    if (queued) return waiters_.front() == &me;
    return first || waiters_.empty() || !StarvingLocked();
  };
  while (true) {
    // Must come before my_turn: Release has already taken a handed waiter off the queue, which may
    // now be empty and have no front.
    if (me.handed) return Lease(this, std::move(me.handed));
    if (closed_) {
      if (queued) Leave(me);
      return Fail("database is closed");
    }
    // Of the queued callers, only the first may take an idle connection or
    // open one; a newcomer may too, unless that first one starves.
    if (my_turn()) {
      auto now = Context::CoarseNow();
      // The oldest idle connections sit at the front.
      while (!idle_.empty() && now - idle_.front().since > options_.idle_timeout) {
        idle_.erase(idle_.begin());
        --open_;
      }
      if (!idle_.empty()) {
        if (queued) Leave(me);
        // Taking the newest lets the older ones at the front reach idle_timeout.
        auto connection = std::move(idle_.back().connection);
        idle_.pop_back();
        return Lease(this, std::move(connection));
      }
      if (open_ < options_.max_open) {
        if (queued) Leave(me);
        // The slot is claimed before unlocking so that others cannot exceed max_open while this
        // connection opens; a failure gives it back and wakes the next waiter.
        ++open_;
        lock.unlock();
        auto connection = Connection::Open(path_, options_.connection);
        if (!connection) {
          lock.lock();
          --open_;
          WakeFirstWaiter();
          return Fail(connection.error());
        }
        return Lease(this, std::move(*connection));
      }
    }
    // Looked at after trying, so a cancelled context still gets a connection that is free now.
    if (auto reason = context.Err(); !reason.empty()) {
      if (queued) Leave(me);
      return Fail(std::string(reason));
    }
    if (!queued) {
      me.since = std::chrono::steady_clock::now();
      me.first = first;
      if (first) {
        // A later AcquireFirst caller goes ahead of an earlier one.
        waiters_.push_front(&me);
      } else {
        waiters_.push_back(&me);
      }
      queued = true;
    }
    WaitUnderContext(me.wake, lock, context);
  }
}

void Pool::Leave(Waiter& waiter) {
  if (auto it = std::find(waiters_.begin(), waiters_.end(), &waiter); it != waiters_.end()) waiters_.erase(it);
  // The new front may be able to take another idle connection or open one, and might otherwise
  // sleep on.
  WakeFirstWaiter();
}

// Called with the lock held: a waiter's state lives on its own stack.
void Pool::WakeFirstWaiter() {
  if (!waiters_.empty()) waiters_.front()->wake.notify_one();
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  connection->TrimIdleCache();
  std::unique_lock lock(mu_);
  if (!closed_ && StarvingLocked()) {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->handed = std::move(connection);
    next->wake.notify_one();
    return;
  }
  // With waiters present the connection is kept even above max_idle, for the front waiter to take.
  if (closed_ || (waiters_.empty() && static_cast<int>(idle_.size()) >= options_.max_idle)) {
    --open_;
    lock.unlock();
    connection.reset();
    return;
  }
  idle_.push_back({std::move(connection), Context::CoarseNow()});
  WakeFirstWaiter();
}

bool Pool::StarvingLocked() const {
  if (waiters_.empty()) return false;
  const Waiter& next = *waiters_.front();
  return next.first || std::chrono::steady_clock::now() - next.since >= options_.handoff_after;
}

void Pool::Close() {
  std::vector<Idle> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    // Swapped out so the idle connections are destroyed after the lock is released; those on loan
    // are closed when Release gets them.
    idle.swap(idle_);
    for (Waiter* waiter : waiters_) waiter->wake.notify_one();
  }
}

}  // namespace orvell
