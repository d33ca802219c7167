/*
 * Holds the state of one connection behind a single mutex, shared by the threads that queue,
 * deliver and watch. Messages enter through Enqueue, which enforces the limits, and leave in order
 * through Take; the scheduled mark tells the broker whether a delivery turn is already pending.
 * Discarding is final: the flag is never reset, and from then on Enqueue drops what it is given.
 */
#include "realtime/client.h"

namespace orvell::realtime {

// last_activity_ can copy connected_at_ because that member is declared, and so initialized,
// earlier; the idle and maximum lifetimes start at the same instant.
Client::Client(std::string id, std::string ip, QueueLimits limits)
    : id_(std::move(id)), ip_(std::move(ip)), limits_(limits), connected_at_(Clock::now()),
      last_activity_(connected_at_) {}

void Client::Subscribe(const std::vector<std::string>& subscriptions) {
  std::lock_guard lock(mu_);
  for (const auto& text : subscriptions) {
    if (text.empty()) continue;
    // A repeated text gets a fresh options object. Lists handed out earlier share the old one,
    // which stays valid and unchanged.
    subscriptions_[text] = std::make_shared<const SubscriptionOptions>(ParseSubscriptionOptions(text));
  }
}

void Client::Unsubscribe(const std::vector<std::string>& subscriptions) {
  std::lock_guard lock(mu_);
  if (subscriptions.empty()) {
    subscriptions_.clear();
    return;
  }
  for (const auto& text : subscriptions) subscriptions_.erase(text);
}

std::vector<Subscription> Client::Subscriptions(const std::vector<std::string>& prefixes) const {
  std::vector<Subscription> out;
  std::lock_guard lock(mu_);
  if (prefixes.empty()) {
    for (const auto& [text, options] : subscriptions_) out.push_back({text, options});
    return out;
  }
  for (const auto& prefix : prefixes) {
    // The texts that, followed by "?", start with the prefix: the prefix
    // itself without its final "?" and everything that continues it.
    std::string_view bare = prefix;
    if (bare.ends_with('?')) bare.remove_suffix(1);
    // The map is sorted, so the candidates are contiguous and the loop can stop at the first
    // mismatch. For the prefix "posts?", bare is "posts": "posts" and "posts?x" are taken,
    // "posts2" is skipped. A text matching two prefixes is listed twice.
    for (auto it = subscriptions_.lower_bound(bare); it != subscriptions_.end(); ++it) {
      if (!it->first.starts_with(bare)) break;
      // The text followed by "?" starts with the prefix: the text is the
      // prefix without its "?", or it continues the whole prefix.
      if (it->first.size() == bare.size() || it->first.starts_with(prefix)) out.push_back({it->first, it->second});
    }
  }
  return out;
}

RecordPtr Client::Match(const std::vector<std::string>& first, const std::vector<std::string>& second,
                        std::vector<Subscription>& first_out, std::vector<Subscription>& second_out,
                        std::chrono::system_clock::time_point now) const {
  // The calls here lock mu_ themselves; holding it in this method would deadlock, since std::mutex
  // is not recursive.
  first_out = Subscriptions(first);
  second_out = Subscriptions(second);
  if (first_out.empty() && second_out.empty()) return nullptr;
  return ActiveAuth(now);
}

bool Client::HasSubscription(std::string_view subscription) const {
  std::lock_guard lock(mu_);
  return subscriptions_.find(subscription) != subscriptions_.end();
}

void Client::Set(const std::string& key, std::any value) {
  std::lock_guard lock(mu_);
  store_[key] = std::move(value);
}

void Client::Unset(const std::string& key) {
  std::lock_guard lock(mu_);
  store_.erase(key);
}

std::any Client::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = store_.find(key);
  return it == store_.end() ? std::any() : it->second;
}

std::optional<ClientAuth> Client::Auth() const {
  std::lock_guard lock(mu_);
  return auth_;
}

RecordPtr Client::ActiveAuth(std::chrono::system_clock::time_point now) const {
  std::lock_guard lock(mu_);
  // The expiry instant itself already counts as expired.
  if (!auth_ || now >= auth_->expires) return nullptr;
  return auth_->record;
}

void Client::SetAuth(std::optional<ClientAuth> auth) {
  std::lock_guard lock(mu_);
  auth_ = std::move(auth);
}

void Client::ReplaceAuthRecord(const RecordPtr& record) {
  std::lock_guard lock(mu_);
  if (auth_) auth_->record = record;
}

Client::SendResult Client::Enqueue(Message message) {
  std::lock_guard lock(mu_);
  if (discarded_) return SendResult::kDropped;
  size_t size = message.name.size() + message.data.size();
  // Reaching a limit exactly is allowed. With max_bytes at 1048576 and 1048000 bytes queued, a
  // message of 576 fits and one of 577 overflows. Only the call that overflows gets kOverflow;
  // later ones get kDropped, so the caller is told to close the stream once.
  if (queue_.size() + 1 > limits_.max_messages || queued_bytes_ + size > limits_.max_bytes) {
    discarded_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    return SendResult::kOverflow;
  }
  queued_bytes_ += size;
  queue_.push_back(std::move(message));
  return queue_.size() == 1 ? SendResult::kQueuedFirst : SendResult::kQueued;
}

std::vector<Message> Client::Take(size_t max) {
  std::vector<Message> out;
  std::lock_guard lock(mu_);
  while (!queue_.empty() && out.size() < max) {
    // The size is taken before the move below, which may leave the strings empty; the min keeps
    // the unsigned count from wrapping below zero.
    queued_bytes_ -= std::min(queued_bytes_, queue_.front().name.size() + queue_.front().data.size());
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return out;
}

bool Client::HasQueued() const {
  std::lock_guard lock(mu_);
  return !queue_.empty();
}

void Client::Discard() {
  std::lock_guard lock(mu_);
  discarded_ = true;
  queue_.clear();
  queued_bytes_ = 0;
}

bool Client::IsDiscarded() const {
  std::lock_guard lock(mu_);
  return discarded_;
}

void Client::AttachStream(std::shared_ptr<http::ResponseWriter> stream) {
  std::lock_guard lock(mu_);
  stream_ = std::move(stream);
}

std::shared_ptr<http::ResponseWriter> Client::Stream() const {
  std::lock_guard lock(mu_);
  // The caller gets its own reference, so the writer outlives a detach that happens while it is in
  // use.
  return stream_;
}

void Client::SetTimeouts(Clock::duration idle, Clock::duration max) {
  std::lock_guard lock(mu_);
  idle_timeout_ = idle;
  max_timeout_ = max;
}

void Client::Touch() {
  std::lock_guard lock(mu_);
  last_activity_ = Clock::now();
}

Clock::time_point Client::last_activity() const {
  std::lock_guard lock(mu_);
  return last_activity_;
}

// Test and set happen under one lock, so of several concurrent callers exactly one gets true and
// adds the client to the ready list. The mark stays set through the delivery turn, until
// ClearScheduled.
bool Client::MarkScheduled() {
  std::lock_guard lock(mu_);
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

void Client::ClearScheduled() {
  std::lock_guard lock(mu_);
  scheduled_ = false;
}

}  // namespace orvell::realtime
