#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "logs/logger.h"
#include "realtime/broker.h"
#include "records/record.h"
#include "resolver/request_data.h"
#include "resolver/resolver_tools.h"

namespace orvell::realtime {

// Prepares a record for one requester: enrich hooks, visibility flags and
// the expansions named by `expands` (supplied by the API layer).
using EnrichFunc = std::function<Result<void>(App& app, const RecordPtr& record, const resolver::RequestData& request,
                                              const std::vector<std::string>& expands)>;

// Sends record changes to the subscribed clients allowed to see them.
//
// Changes submitted after their commit are evaluated one after another on
// one dispatcher thread, in submission order, and each client's messages
// go into its one queue: a client receives the changes in commit order.
// Subscriptions with the same rule inputs (rule, auth record or guest,
// options) share one access check and one rendering per change; the checks
// of distinct groups run in parallel.
class Broadcaster {
 public:
  struct Options {
    unsigned check_threads = 2;
    // Changes waiting for the dispatcher beyond which new ones are dropped
    // (and logged): the writers never wait for the broadcast.
    size_t max_pending = 100000;
  };

  Broadcaster(App& app, std::shared_ptr<Broker> broker, resolver::ResolverTools& tools, EnrichFunc enrich,
              Options options);
  ~Broadcaster();
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // Queues the broadcast of `action` ("create", "update") for a committed
  // record; `record` is copied now.
  void Submit(std::string action, const Record& record);

  // Evaluates the "delete" messages of `record` now, with `app` (the
  // delete's transaction), and keeps them until SendPrepared or
  // DropPrepared with the same record.
  Result<void> PrepareDelete(App& app, const Record& record);
  void SendPrepared(const Record& record);
  void DropPrepared(const Record& record);

  // "delete/" + table name + "/" + primary key.
  static std::string DryCacheKey(const Record& record);

 private:
  using Deliveries = std::vector<std::pair<ClientPtr, Message>>;
  struct Job {
    std::string action;
    RecordPtr record;          // evaluate and send
    std::string prepared_key;  // or send these prepared messages
  };
  struct Group;

  Result<Deliveries> Evaluate(App& app, const std::string& action, const RecordPtr& record);
  // Decides the access of many users' groups of one rule and options with
  // one query; false when the rule's inputs do not allow it (the groups are
  // then checked one by one).
  bool CheckTogether(App& app, const RecordPtr& record, std::vector<Group*>& groups);
  void EvaluateGroup(App& app, const std::string& action, const RecordPtr& record, Group& group);
  void Enqueue(Job job);
  void DispatchLoop();
  void Run(Job& job);

  App& app_;
  std::shared_ptr<Broker> broker_;
  resolver::ResolverTools& tools_;
  EnrichFunc enrich_;
  const Options options_;
  logs::Logger logger_;

  std::mutex prepared_mu_;
  std::map<std::string, Deliveries> prepared_;

  std::mutex jobs_mu_;
  std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread dispatcher_;
};

}  // namespace orvell::realtime
