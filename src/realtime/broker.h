#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "logs/logger.h"
#include "realtime/client.h"

namespace orvell::realtime {

// The registry of connected realtime clients and the delivery of their
// messages.
//
// Each client has one bounded queue. Send() only appends to it; a few
// delivery threads drain the queues in order, each client on one thread at a
// time, and write to the clients' streams without waiting for the sockets.
// A watcher thread closes clients past their idle or maximum lifetime and
// clients whose stream has stopped moving for `stall_deadline`; a client
// whose queue overflows is closed at once. No lock is held while a stream
// is written, closed or a callback runs.
class Broker : public std::enable_shared_from_this<Broker> {
 public:
  struct Options {
    unsigned delivery_threads = 2;
    // Bytes a stream may have unsent before its client's queue waits.
    size_t stream_backlog = 256 * 1024;
    // A stream that sends nothing for this long, with bytes waiting, ends.
    Clock::duration stall_deadline = std::chrono::seconds(10);
    Clock::duration sweep_interval = std::chrono::milliseconds(250);
    QueueLimits queue;
  };

  // Runs the message hook for one message; its bytes for the stream are
  // appended to `out`, which goes to the stream once per batch.
  using DeliverFunc = std::function<Result<void>(const ClientPtr& client, Message& message, std::string& out)>;

  static std::shared_ptr<Broker> Create(Options options, logs::Logger logger);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  void SetDeliver(DeliverFunc deliver);
  const Options& options() const { return options_; }

  void Register(const ClientPtr& client);
  // Discards and removes the client and ends its stream (`abort`: at once,
  // dropping unsent bytes). Unknown ids do nothing.
  void Unregister(const std::string& id, bool abort = false);
  Result<ClientPtr> ClientById(const std::string& id) const;
  std::vector<ClientPtr> Clients() const;
  // The clients in consecutive lists of at most `size` (below 1: 1).
  std::vector<std::vector<ClientPtr>> ChunkedClients(size_t size) const;
  size_t TotalClients() const;

  // Queues `message` for `client` without waiting; a client whose queue
  // overflows is closed.
  void Send(const ClientPtr& client, Message message);
  // The same for many messages at once, in order.
  void SendMany(std::vector<std::pair<ClientPtr, Message>> messages);

  // Ends every stream and stops the threads; called by the destructor.
  void Stop();

 private:
  Broker(Options options, logs::Logger logger);
  void Start();
  void Schedule(const ClientPtr& client);
  void DeliveryLoop();
  void Deliver(const ClientPtr& client);
  void WatchLoop();
  void Watch(const ClientPtr& client, Clock::time_point now);

  const Options options_;
  logs::Logger logger_;
  DeliverFunc deliver_;

  mutable std::mutex clients_mu_;
  std::unordered_map<std::string, ClientPtr> clients_;

  std::mutex ready_mu_;
  std::condition_variable ready_cv_;
  std::deque<ClientPtr> ready_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace orvell::realtime
