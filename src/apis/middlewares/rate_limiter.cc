/*
 * Counts requests per client in fixed time windows. RateLimiters maps a rule key to a RateLimiter,
 * which maps a client key to a RateClient holding the window. The map lock covers only lookup and
 * insertion; counting takes the client's own lock, so different clients do not wait for each other
 * while counting.
 */
#include "apis/middlewares/rate_limiter.h"

namespace orvell::middlewares {

bool RateClient::Consume(int64_t now) {
  std::lock_guard lock(mu_);
  // With 2 requests per 60 seconds, calls at 100 and 110 pass, 120 is refused and 160 opens a new
  // window.
  if (now - start_ >= interval_) {
    start_ = now;
    available_ = max_allowed_;
  }
  if (available_ <= 0) return false;
  --available_;
  return true;
}

bool RateClient::Expired(int64_t now, int64_t extra) const {
  std::lock_guard lock(mu_);
  return now - start_ > interval_ + extra;
}

bool RateLimiter::Allow(std::string_view client_key, int64_t now) {
  std::shared_ptr<RateClient> client;
  {
    std::shared_lock lock(mu_);
    if (auto found = clients_.find(std::string(client_key)); found != clients_.end()) client = found->second;
  }
  if (!client) {
    std::unique_lock lock(mu_);
    auto& slot = clients_[std::string(client_key)];
    // Another thread may have inserted the client between the two locks; replacing it would lose
    // its count.
    if (!slot) slot = std::make_shared<RateClient>(max_allowed_, interval_);
    client = slot;
  }
  return client->Consume(now);
}

void RateLimiter::Clean(int64_t now) {
  std::unique_lock lock(mu_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    // With a 60 second interval, a client is dropped once its window started more than 1860
    // seconds ago.
    if (it->second->Expired(now, kMinDeleteInterval)) {
      it = clients_.erase(it);
      ++total_deleted_;
    } else {
      ++it;
    }
  }
  if (total_deleted_ >= kShrinkAfterRemovals) {
    // Erasing does not shrink the bucket array, so a fresh map is swapped in. The removals add up
    // over several calls.
    std::unordered_map<std::string, std::shared_ptr<RateClient>> shrunk(clients_.begin(), clients_.end());
    clients_.swap(shrunk);
    total_deleted_ = 0;
  }
}

size_t RateLimiter::ClientCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

std::shared_ptr<RateLimiter> RateLimiters::Get(const std::string& key, int64_t max_allowed, int64_t interval) {
  return store_.GetOrSet(key, [&] { return std::make_shared<RateLimiter>(max_allowed, interval); });
}

void RateLimiters::CleanAll(int64_t now) {
  for (const auto& limiter : store_.Values()) limiter->Clean(now);
}

}  // namespace orvell::middlewares
