#include "db/pool.h"

#include <algorithm>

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
  pool->open_ = 1;
  pool->Release(std::move(*first));
  return pool;
}

Pool::~Pool() { Close(); }

int Pool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

Result<Pool::Lease> Pool::Acquire(const Context& context) {
  std::unique_lock lock(mu_);
  while (true) {
    if (closed_) return Fail("database is closed");
    auto now = Context::CoarseNow();
    // The oldest idle connections sit at the front.
    while (!idle_.empty() && now - idle_.front().since > options_.idle_timeout) {
      idle_.erase(idle_.begin());
      --open_;
    }
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back().connection);
      idle_.pop_back();
      return Lease(this, std::move(connection));
    }
    if (open_ < options_.max_open) {
      ++open_;
      lock.unlock();
      auto connection = Connection::Open(path_, options_.connection);
      if (!connection) {
        lock.lock();
        --open_;
        available_.notify_one();
        return Fail(connection.error());
      }
      return Lease(this, std::move(*connection));
    }
    if (auto reason = context.Err(); !reason.empty()) return Fail(std::string(reason));
    if (context.HasDeadline()) {
      available_.wait_until(lock, *context.deadline());
    } else if (context.CanEnd()) {
      // Cancellation has no notification of its own: look again now and then.
      available_.wait_for(lock, std::chrono::milliseconds(50));
    } else {
      available_.wait(lock);
    }
  }
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  connection->TrimIdleCache();
  std::unique_lock lock(mu_);
  if (closed_ || static_cast<int>(idle_.size()) >= options_.max_idle) {
    --open_;
    lock.unlock();
    connection.reset();
    available_.notify_one();
    return;
  }
  idle_.push_back({std::move(connection), Context::CoarseNow()});
  lock.unlock();
  available_.notify_one();
}

void Pool::Close() {
  std::vector<Idle> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    idle.swap(idle_);
  }
  available_.notify_all();
}

}  // namespace orvell
