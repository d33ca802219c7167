#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/response_writer.h"
#include "realtime/message.h"
#include "realtime/subscription_options.h"
#include "records/record.h"

namespace orvell::realtime {

using Clock = std::chrono::steady_clock;

// The authentication bound to a client by its latest subscription request:
// the record, when the token it came with expires, and the signing secret
// of its collection at that time (a changed secret ends the binding).
struct ClientAuth {
  RecordPtr record;
  std::chrono::system_clock::time_point expires = std::chrono::system_clock::time_point::max();
  std::string collection_secret;
};

// One subscription of a client: the text as sent and its options.
struct Subscription {
  std::string text;
  std::shared_ptr<const SubscriptionOptions> options;
};

// How much a client may have waiting for its stream: beyond either limit
// the client is dropped, since it does not read what it asked for.
struct QueueLimits {
  size_t max_messages = 1024;
  size_t max_bytes = 1 << 20;
};

// A connected realtime client: its id, store, subscriptions, bound auth and
// the messages waiting for its stream. Every operation takes the client's
// lock briefly and never waits for anything else while holding it.
class Client {
 public:
  Client(std::string id, std::string ip, QueueLimits limits = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& Id() const { return id_; }
  // The client's IP at connect time.
  const std::string& Ip() const { return ip_; }

  // Adds each non-empty text (with its options) to the subscriptions.
  void Subscribe(const std::vector<std::string>& subscriptions);
  // Removes the given texts; none: all.
  void Unsubscribe(const std::vector<std::string>& subscriptions = {});
  // Without prefixes, every subscription; else those whose text followed by
  // "?" starts with one of the prefixes.
  std::vector<Subscription> Subscriptions(const std::vector<std::string>& prefixes = {}) const;
  bool HasSubscription(std::string_view subscription) const;
  // The subscriptions matching `first` and `second` (as Subscriptions) and,
  // when there are any, the active auth record.
  RecordPtr Match(const std::vector<std::string>& first, const std::vector<std::string>& second,
                  std::vector<Subscription>& first_out, std::vector<Subscription>& second_out,
                  std::chrono::system_clock::time_point now) const;

  // Per-client data for hooks.
  void Set(const std::string& key, std::any value);
  void Unset(const std::string& key);
  std::any Get(const std::string& key) const;

  // The bound auth, whatever its expiry.
  std::optional<ClientAuth> Auth() const;
  // The bound auth record while its token has not expired; null otherwise
  // (the client then counts as a guest).
  RecordPtr ActiveAuth(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
  void SetAuth(std::optional<ClientAuth> auth);
  // Replaces the bound record (kept with its expiry) when it is bound.
  void ReplaceAuthRecord(const RecordPtr& record);

  // Queues `message` for the stream without waiting. False when the client
  // is discarded or its queue overflowed (the client is then discarded and
  // its stream must be closed).
  enum class SendResult { kQueued, kQueuedFirst, kDropped, kOverflow };
  SendResult Enqueue(Message message);
  // Takes up to `max` waiting messages, in order.
  std::vector<Message> Take(size_t max);
  bool HasQueued() const;

  void Discard();
  bool IsDiscarded() const;

  // The stream of the connection (a kept-open response).
  void AttachStream(std::shared_ptr<http::ResponseWriter> stream);
  std::shared_ptr<http::ResponseWriter> Stream() const;

  // Lifetime bookkeeping of the broker.
  Clock::time_point connected_at() const { return connected_at_; }
  void SetTimeouts(Clock::duration idle, Clock::duration max);
  Clock::duration idle_timeout() const { return idle_timeout_; }
  Clock::duration max_timeout() const { return max_timeout_; }
  void Touch();  // a message was delivered: the idle timer restarts
  Clock::time_point last_activity() const;

  // Delivery state, guarded by the broker's scheduling: whether the client
  // waits in the ready list, and the stall watch of its stream.
  bool MarkScheduled();  // false when it already was
  void ClearScheduled();
  struct StallWatch {
    size_t last_unsent = 0;
    Clock::time_point since{};
  };
  StallWatch& stall() { return stall_; }

 private:
  const std::string id_;
  const std::string ip_;
  const QueueLimits limits_;
  const Clock::time_point connected_at_;
  Clock::duration idle_timeout_ = std::chrono::minutes(5);
  Clock::duration max_timeout_ = std::chrono::minutes(30);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const SubscriptionOptions>, std::less<>> subscriptions_;
  std::map<std::string, std::any> store_;
  std::optional<ClientAuth> auth_;
  std::deque<Message> queue_;
  size_t queued_bytes_ = 0;
  bool discarded_ = false;
  bool scheduled_ = false;
  std::shared_ptr<http::ResponseWriter> stream_;
  Clock::time_point last_activity_;
  StallWatch stall_;  // touched by the broker's watcher thread only
};

using ClientPtr = std::shared_ptr<Client>;

}  // namespace orvell::realtime
