#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/store.h"

namespace orvell::middlewares {

// One client's fixed counting window.
class RateClient {
 public:
  RateClient(int64_t max_allowed, int64_t interval) : max_allowed_(max_allowed), interval_(interval) {}

  // Counts one request at unix time `now`: a window that has run its
  // interval restarts full; a request finding no allowance left is refused.
  // A new client starts with an expired window.
  bool Consume(int64_t now);
  // Whether the window ended more than `extra` seconds before `now`.
  bool Expired(int64_t now, int64_t extra) const;

 private:
  mutable std::mutex mu_;
  int64_t max_allowed_;
  int64_t available_ = 0;
  int64_t start_ = 0;
  int64_t interval_;
};

// The clients of one rule: `max_allowed` requests per `interval` seconds
// for each client key.
class RateLimiter {
 public:
  static constexpr int64_t kMinDeleteInterval = 1800;

  RateLimiter(int64_t max_allowed, int64_t interval) : max_allowed_(max_allowed), interval_(interval) {}

  bool Allow(std::string_view client_key, int64_t now);
  // Forgets the clients whose window ended more than kMinDeleteInterval
  // seconds before `now`; after 300 removals the map is rebuilt so its
  // memory is released.
  void Clean(int64_t now);
  size_t ClientCount() const;

 private:
  static constexpr int64_t kShrinkAfterRemovals = 300;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<RateClient>> clients_;
  int64_t max_allowed_;
  int64_t interval_;
  int64_t total_deleted_ = 0;
};

// The limiters of the application, one per rule key, created on first use.
class RateLimiters {
 public:
  // The limiter of `key`, created with the given allowance when missing.
  std::shared_ptr<RateLimiter> Get(const std::string& key, int64_t max_allowed, int64_t interval);
  void CleanAll(int64_t now);
  // Drops every limiter (new settings take effect for the next requests).
  void Reset() { store_.RemoveAll(); }
  size_t Length() const { return store_.Length(); }

 private:
  Store<std::string, std::shared_ptr<RateLimiter>> store_;
};

}  // namespace orvell::middlewares
