/*
 * Moves messages from the clients' queues to their streams and ends connections that expire, stall
 * or overflow. Send and SendMany append to a client's queue, then put the client in ready_ unless
 * its scheduled mark is already set; a delivery thread pops it, runs the callback over one batch
 * and writes the bytes. The watcher sweeps the registered clients and reschedules those whose
 * stream has drained enough. Both loops return once stopping_ is set, and Stop joins them before
 * it closes the remaining streams.
 */
#include "realtime/broker.h"

#include <fmt/format.h>

#include "base/text_quote.h"

namespace orvell::realtime {
namespace {

// Messages one delivery turn takes from a client before the next client's turn.
constexpr size_t kBatch = 64;

}  // namespace

std::shared_ptr<Broker> Broker::Create(Options options, logs::Logger logger) {
  std::shared_ptr<Broker> broker(new Broker(options, std::move(logger)));
  broker->Start();
  return broker;
}

Broker::Broker(Options options, logs::Logger logger) : options_(options), logger_(std::move(logger)) {}

// The threads use a plain this, so they must be joined before the members go; destroying a
// std::thread that is still joinable would also terminate the program.
Broker::~Broker() { Stop(); }

void Broker::Start() {
  // At least one delivery thread starts, or ready_ would have no reader; with the default of 2,
  // threads_ holds 3 entries, the watcher included.
  unsigned count = std::max(1u, options_.delivery_threads);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { DeliveryLoop(); });
  threads_.emplace_back([this] { WatchLoop(); });
}

void Broker::Stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(ready_mu_);
    ready_.clear();
  }
  ready_cv_.notify_all();
  {
    // Taking the lock, even for nothing, means the watcher has either not yet checked stopping_ or
    // is already waiting, so the notify below cannot fall between the two and be lost.
    std::lock_guard lock(stop_mu_);
  }
  stop_cv_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::vector<ClientPtr> clients;
  {
    std::lock_guard lock(clients_mu_);
    for (auto& [id, client] : clients_) clients.push_back(client);
    clients_.clear();
  }
  for (const auto& client : clients) {
    client->Discard();
    if (auto stream = client->Stream()) stream->Close();
    client->AttachStream(nullptr);
  }
}

void Broker::SetDeliver(DeliverFunc deliver) { deliver_ = std::move(deliver); }

void Broker::Register(const ClientPtr& client) {
  std::lock_guard lock(clients_mu_);
  clients_[client->Id()] = client;
}

void Broker::Unregister(const std::string& id, bool abort) {
  ClientPtr client;
  {
    // The entry leaves the map under the lock, so when two threads remove the same client only the
    // first ends its stream.
    std::lock_guard lock(clients_mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    client = std::move(it->second);
    clients_.erase(it);
  }
  client->Discard();
  auto stream = client->Stream();
  client->AttachStream(nullptr);
  if (!stream) return;
  if (abort) {
    stream->Abort();
  } else {
    stream->Close();
  }
}

Result<ClientPtr> Broker::ClientById(const std::string& id) const {
  std::lock_guard lock(clients_mu_);
  auto it = clients_.find(id);
  if (it == clients_.end()) return Fail(fmt::format("no client associated with connection ID {}", Quote(id)));
  return it->second;
}

std::vector<ClientPtr> Broker::Clients() const {
  std::lock_guard lock(clients_mu_);
  std::vector<ClientPtr> out;
  out.reserve(clients_.size());
  for (const auto& [id, client] : clients_) out.push_back(client);
  return out;
}

std::vector<std::vector<ClientPtr>> Broker::ChunkedClients(size_t size) const {
  if (size < 1) size = 1;
  std::vector<std::vector<ClientPtr>> chunks;
  // Five clients with a size of 2 give chunks of 2, 2 and 1; no clients give no chunks.
  for (auto& client : Clients()) {
    if (chunks.empty() || chunks.back().size() >= size) chunks.emplace_back();
    chunks.back().push_back(std::move(client));
  }
  return chunks;
}

size_t Broker::TotalClients() const {
  std::lock_guard lock(clients_mu_);
  return clients_.size();
}

void Broker::Send(const ClientPtr& client, Message message) {
  switch (client->Enqueue(std::move(message))) {
    case Client::SendResult::kDropped:
      return;
    case Client::SendResult::kOverflow:
      logger_.Debug("Realtime connection closed (message queue overflow)", {{"clientId", client->Id()}});
      Unregister(client->Id(), true);
      return;
    // Both results go on to Schedule: a client with older messages may be unscheduled because its
    // stream was full.
    case Client::SendResult::kQueued:
    case Client::SendResult::kQueuedFirst:
      Schedule(client);
      return;
  }
}

void Broker::SendMany(std::vector<std::pair<ClientPtr, Message>> messages) {
  std::vector<ClientPtr> to_schedule;
  for (auto& [client, message] : messages) {
    switch (client->Enqueue(std::move(message))) {
      case Client::SendResult::kDropped:
        break;
      case Client::SendResult::kOverflow:
        logger_.Debug("Realtime connection closed (message queue overflow)", {{"clientId", client->Id()}});
        Unregister(client->Id(), true);
        break;
      case Client::SendResult::kQueued:
      case Client::SendResult::kQueuedFirst:
        // The mark admits a client once: three messages for it give one entry in the list.
        if (client->MarkScheduled()) to_schedule.push_back(client);
        break;
    }
  }
  if (to_schedule.empty()) return;
  {
    std::lock_guard lock(ready_mu_);
    if (stopping_) return;
    for (auto& client : to_schedule) ready_.push_back(std::move(client));
  }
  ready_cv_.notify_all();
}

void Broker::Schedule(const ClientPtr& client) {
  if (!client->MarkScheduled()) return;
  {
    std::lock_guard lock(ready_mu_);
    if (stopping_) return;
    ready_.push_back(client);
  }
  ready_cv_.notify_one();
}

void Broker::DeliveryLoop() {
  for (;;) {
    ClientPtr client;
    {
      std::unique_lock lock(ready_mu_);
      ready_cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      if (stopping_) return;
      client = std::move(ready_.front());
      ready_.pop_front();
    }
    Deliver(client);
  }
}

// Runs with the client's scheduled mark set, so no other thread delivers to
// it meanwhile: its messages go out in queue order.
void Broker::Deliver(const ClientPtr& client) {
  auto stream = client->Stream();
  if (!stream || client->IsDiscarded()) {
    client->ClearScheduled();
    return;
  }
  // A full stream: the watcher schedules the client again once it drains.
  if (stream->Unsent() <= options_.stream_backlog) {
    // With 150 messages waiting, the turns take 64, 64 and 22, and other ready clients can be
    // served in between.
    auto messages = client->Take(kBatch);
    std::string out;
    for (auto& message : messages) {
      Result<void> delivered = deliver_ ? deliver_(client, message, out) : Result<void>();
      // The batch is written once, after its last message. If the callback fails before that, the
      // bytes already in out are dropped and the client is closed.
      if (delivered && &message == &messages.back() && !out.empty()) delivered = stream->WriteNoWait(std::move(out));
      if (!delivered) {
        logger_.Debug("Realtime connection closed (failed to deliver message)",
                      {{"clientId", client->Id()}, {"error", delivered.error().message()}});
        client->ClearScheduled();
        Unregister(client->Id(), true);
        return;
      }
    }
    if (!messages.empty()) client->Touch();
    // The mark is cleared before the queue is checked again: a message queued during this turn
    // found the mark set and was not scheduled. Checking first could leave it waiting for the
    // watcher.
    client->ClearScheduled();
    if (client->HasQueued() && stream->Unsent() <= options_.stream_backlog) Schedule(client);
    return;
  }
  client->ClearScheduled();
}

void Broker::WatchLoop() {
  for (;;) {
    {
      std::unique_lock lock(stop_mu_);
      stop_cv_.wait_for(lock, options_.sweep_interval, [this] { return stopping_.load(); });
      if (stopping_) return;
    }
    auto now = Clock::now();
    // Clients() returns a copy, so Watch may call Unregister, which takes clients_mu_ itself.
    for (const auto& client : Clients()) Watch(client, now);
  }
}

void Broker::Watch(const ClientPtr& client, Clock::time_point now) {
  if (client->IsDiscarded()) return;
  if (now - client->connected_at() >= client->max_timeout() || now - client->last_activity() >= client->idle_timeout()) {
    logger_.Debug("Realtime connection closed (timeout)", {{"clientId", client->Id()}});
    Unregister(client->Id());
    return;
  }
  auto stream = client->Stream();
  if (!stream) return;
  size_t unsent = stream->Unsent();
  auto& stall = client->stall();
  if (unsent == 0) {
    stall.since = {};
  } else if (stall.since == Clock::time_point{} || unsent < stall.last_unsent) {
    stall.since = now;
  } else if (now - stall.since >= options_.stall_deadline) {
    logger_.Debug("Realtime connection closed (stalled client)", {{"clientId", client->Id()}});
    Unregister(client->Id(), true);
    return;
  }
  stall.last_unsent = unsent;
  if (unsent <= options_.stream_backlog && client->HasQueued()) Schedule(client);
}

}  // namespace orvell::realtime
