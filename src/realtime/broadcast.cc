/*
 * Turns record changes into messages for subscribed clients. Creates and updates are queued and
 * evaluated later on one dispatcher thread, which keeps their order. Deletes are evaluated
 * beforehand by PrepareDelete, held under a key, and then either queued by SendPrepared or
 * discarded by DropPrepared. Evaluation matches the clients' subscriptions, groups those with
 * equal rule inputs, decides access and renders the message once per group where it can, and hands
 * the deliveries to the broker. The job queue and the prepared deliveries each have their own
 * mutex.
 */
#include "realtime/broadcast.h"

#include <atomic>
#include <chrono>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "picker/pick.h"
#include "records/record_rules.h"
#include "resolver/apply_filter.h"
#include "resolver/record_field_resolver.h"
#include "types/json_text.h"
#include "tools/list.h"

namespace orvell::realtime {
namespace {

boost::json::object ToObject(const std::map<std::string, std::string>& values) {
  boost::json::object out;
  for (const auto& [name, value] : values) out[name] = value;
  return out;
}


// Whether the record's row matches the subscription's own filter.
Result<bool> MatchesFilter(App& app, resolver::ResolverTools& tools, const Record& record,
                           const resolver::RequestData& request, std::string_view filter) {
  // The query selects the constant 1 from the record's own row, narrowed by the filter, so one
  // returned row means a match and no row means none. The row must exist in the database `app`
  // reads.
  const CollectionPtr& collection = record.collection();
  filter::ListQuery query = resolver::RecordsQuery(*collection);
  query.columns = {"(1)"};
  query.AndWhere("[[" + query.TableRef() + ".id]] = {:__klRealtimeId}", {{"__klRealtimeId", record.id()}});
  query.limit = 1;
  resolver::RecordFieldResolver fields(app, tools, collection, &request, false);
  if (auto applied = resolver::ApplyFilter(tools.exprs, query, fields, filter); !applied) return Fail(applied.error());
  auto rows = app.DB().NewQuery(query.Sql()).Bind(query.params).WithDefaultTimeout(app.QueryTimeout()).Column();
  if (!rows) return Fail(rows.error());
  return !rows->empty() && std::atoll(rows->front().c_str()) > 0;
}

}  // namespace

// Subscriptions that share their rule inputs, and the message data they
// all get (none: refused).
struct Broadcaster::Group {
  // Points to a rule of the record's collection. An unset rule and an empty one differ:
  // CheckTogether refuses users for the first and admits them for the second.
  const std::optional<std::string>* rule = nullptr;
  RecordPtr auth;
  std::shared_ptr<const SubscriptionOptions> options;
  // While unset, EvaluateGroup runs the rule check itself.
  std::optional<bool> access;  // decided together with other groups
  bool done = false;
  std::optional<std::string> data;
};

namespace {

// Groups of users beyond this many share one access query.
constexpr size_t kTogetherMin = 4;

// Whether a rule reads of its requester only the id and what hangs off the
// id: those checks can run for many users at once. The other static auth
// values (email, flags) would differ per user.
bool ReadsOnlyAuthId(std::string_view rule) {
  // This is a plain text search, so a name inside a string literal also counts; the cost is only
  // that the groups are checked one by one.
  for (std::string_view name : {"@request.auth.email", "@request.auth.emailVisibility", "@request.auth.verified"}) {
    if (rule.find(name) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

// Decides access for all groups with one query. The groups must be non-empty, have a user each,
// and share rule, options and the users' collection, since the first one stands for the rest. On
// false no group's access has been set, and the caller falls back to separate checks; on true
// every group has it.
bool Broadcaster::CheckTogether(App& app, const RecordPtr& record, std::vector<Group*>& groups) {
  const auto& rule = *groups.front()->rule;
  if (!rule || rule->empty()) {
    for (Group* group : groups) group->access = rule.has_value();
    return true;
  }
  if (!ReadsOnlyAuthId(*rule)) return false;

  // The rule is resolved once for a stand-in requester whose id is a
  // unique marker; the marker's parameters then become the id column of
  // the candidate list.
  const std::string marker = "__klRealtimeAuth" + std::to_string(reinterpret_cast<uintptr_t>(&groups)) +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  router::RequestInfo info;
  info.context = "realtime";
  info.method = "GET";
  info.query = ToObject(groups.front()->options->query);
  info.headers = ToObject(groups.front()->options->headers);
  resolver::RequestData request = MakeRequestData(std::move(info), groups.front()->auth);
  if (!request.auth) return false;
  // Wherever the rule compares the requester's id, the marker now turns up as a parameter value,
  // which shows where the candidate column belongs.
  request.auth->fields["id"] = marker;

  const CollectionPtr& collection = record->collection();
  filter::ListQuery query = resolver::RecordsQuery(*collection);
  query.columns = {"(1)"};
  query.AndWhere("[[" + query.TableRef() + ".id]] = {:__klRealtimeId}", {{"__klRealtimeId", record->id()}});
  query.limit = 1;
  if (!ApplyRule(app, tools_, collection, query, &request, *rule)) return false;
  std::string sql = query.Sql();
  Params params;
  // Example: a parameter p1 equal to the marker has each {:p1} in the SQL replaced by the
  // candidate column and is not bound; other parameters are kept as they are.
  for (auto& param : query.params) {
    const auto* text = std::get_if<std::string>(&param.value);
    if (text != nullptr && *text == marker) {
      // The closing brace is part of the search text, so p1 does not match inside {:p10}.
      std::string placeholder = "{:" + param.name + "}";
      for (auto at = sql.find(placeholder); at != std::string::npos; at = sql.find(placeholder, at)) {
        sql.replace(at, placeholder.size(), "[[__klCandidate.value]]");
      }
      continue;
    }
    // The marker inside a computed value (a pattern): no column can stand for it.
    if (text != nullptr && text->find(marker) != std::string::npos) return false;
    params.push_back(std::move(param));
  }
  // The ids travel as one JSON array in one parameter, so the number of bound values does not grow
  // with the number of users.
  boost::json::array ids;
  for (Group* group : groups) ids.emplace_back(group->auth->id());
  params.push_back({"__klRealtimeCandidates", WriteJson(ids)});
  // The rule query becomes a correlated subquery, tested once per candidate id; the result lists
  // the ids for which the record's row passes.
  auto admitted = app.DB()
                      .NewQuery("SELECT [[__klCandidate.value]] FROM json_each({:__klRealtimeCandidates}) "
                                "AS {{__klCandidate}} WHERE EXISTS (" + sql + ")")
                      .Bind(params)
                      .WithDefaultTimeout(app.QueryTimeout())
                      .Column();
  if (!admitted) return false;
  std::set<std::string> allowed(admitted->begin(), admitted->end());
  for (Group* group : groups) group->access = allowed.contains(group->auth->id());
  return true;
}

// The thread starts in the constructor's body, when all members are initialized, because
// DispatchLoop uses them at once.
Broadcaster::Broadcaster(App& app, std::shared_ptr<Broker> broker, resolver::ResolverTools& tools, EnrichFunc enrich,
                         Options options)
    : app_(app), broker_(std::move(broker)), tools_(tools), enrich_(std::move(enrich)), options_(options),
      logger_(app.Logger()) {
  dispatcher_ = std::thread([this] { DispatchLoop(); });
}

// The flag is set under the mutex so that the dispatcher cannot miss it between testing its
// condition and going to sleep. The join waits for a job in progress; jobs still queued are not
// run.
Broadcaster::~Broadcaster() {
  {
    std::lock_guard lock(jobs_mu_);
    stopping_ = true;
  }
  jobs_cv_.notify_all();
  if (dispatcher_.joinable()) dispatcher_.join();
}

// PrepareDelete, SendPrepared and DropPrepared must arrive at the same key for a record, or the
// prepared messages are not found.
std::string Broadcaster::DryCacheKey(const Record& record) {
  return "delete/" + std::string(record.TableName()) + "/" + record.LastSavedPK();
}

// The job keeps its own record from Fresh(), as it is evaluated on the dispatcher thread after
// this call has returned.
void Broadcaster::Submit(std::string action, const Record& record) {
  if (broker_->TotalClients() == 0) return;
  Enqueue(Job{std::move(action), record.Fresh(), {}});
}

// Runs on the caller's thread and with the caller's `app`. It must come before the row is removed,
// because the rule and filter checks look the record up by id.
Result<void> Broadcaster::PrepareDelete(App& app, const Record& record) {
  if (broker_->TotalClients() == 0) return {};
  auto deliveries = Evaluate(app, "delete", record.Fresh());
  if (!deliveries) return Fail(deliveries.error());
  if (deliveries->empty()) return {};
  std::lock_guard lock(prepared_mu_);
  // A second call for the same record appends to the deliveries already held.
  auto& list = prepared_[DryCacheKey(record)];
  for (auto& delivery : *deliveries) list.push_back(std::move(delivery));
  return {};
}

void Broadcaster::SendPrepared(const Record& record) {
  std::string key = DryCacheKey(record);
  {
    // The lock only covers the lookup and is released before Enqueue takes the other mutex. The
    // deliveries stay in the map until the dispatcher takes them, so a DropPrepared before then
    // still cancels the message.
    std::lock_guard lock(prepared_mu_);
    if (!prepared_.contains(key)) return;
  }
  // Through the dispatcher, behind the changes committed before the delete.
  Enqueue(Job{"delete", nullptr, std::move(key)});
}

void Broadcaster::DropPrepared(const Record& record) {
  std::lock_guard lock(prepared_mu_);
  prepared_.erase(DryCacheKey(record));
}

void Broadcaster::Enqueue(Job job) {
  {
    std::lock_guard lock(jobs_mu_);
    if (stopping_) return;
    // When the queue is full the new job is dropped, not an older one, so the submitting thread
    // neither waits nor lets the queue grow.
    if (jobs_.size() >= options_.max_pending) {
      logger_.Warn("Realtime broadcast queue full, change dropped", {{"action", job.action}});
      return;
    }
    jobs_.push_back(std::move(job));
  }
  jobs_cv_.notify_one();
}

void Broadcaster::DispatchLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mu_);
      jobs_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping is tested before the queue, so shutdown does not wait for the backlog.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The mutex is released by now, so changes can be submitted while this one is evaluated.
    Run(job);
  }
}

// A job with a prepared key has no record and only needs its deliveries taken out of the map; any
// other job is evaluated now.
void Broadcaster::Run(Job& job) {
  Deliveries deliveries;
  if (!job.prepared_key.empty()) {
    std::lock_guard lock(prepared_mu_);
    auto it = prepared_.find(job.prepared_key);
    if (it == prepared_.end()) return;
    deliveries = std::move(it->second);
    prepared_.erase(it);
  } else {
    auto evaluated = Evaluate(app_, job.action, job.record);
    if (!evaluated) {
      logger_.Debug(job.action == "create" ? "Failed to broadcast record create" : "Failed to broadcast record update",
                    {{"id", job.record->id()},
                     {"collectionName", job.record->collection() ? job.record->collection()->name : ""},
                     {"error", evaluated.error().message()}});
      return;
    }
    deliveries = std::move(*evaluated);
  }
  broker_->SendMany(std::move(deliveries));
}

// Works in four stages: collect and group the matching subscriptions, decide large sets of users
// together, evaluate the remaining groups, then build one message per admitted subscription. It
// may run on the dispatcher and on a PrepareDelete caller at the same time.
Result<Broadcaster::Deliveries> Broadcaster::Evaluate(App& app, const std::string& action, const RecordPtr& record) {
  const CollectionPtr& collection = record->collection();
  if (!collection) return Fail("[broadcastRecord] Record collection not set");
  Deliveries deliveries;
  auto clients = broker_->Clients();
  if (clients.empty()) return deliveries;

  const std::string& name = collection->name;
  const std::string id = collection->id();
  // The closing "?" marks the end of the topic: the prefix "posts/r1?" does not match a
  // subscription to "posts/r10?".
  const std::vector<std::string> view_prefixes = {name + "/" + record->id() + "?", id + "/" + record->id() + "?"};
  const std::vector<std::string> list_prefixes = {name + "/*?", id + "/*?", name + "?", id + "?"};
  // Subscriptions to a single record are judged by the view rule, those to the whole collection by
  // the list rule.
  const std::pair<const std::vector<std::string>*, const std::optional<std::string>*> pairs[] = {
      {&view_prefixes, &collection->view_rule}, {&list_prefixes, &collection->list_rule}};

  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> group_of;
  struct Pending {
    ClientPtr client;
    std::string subscription;
    size_t group;
  };
  std::vector<Pending> pending;
  auto now = std::chrono::system_clock::now();
  std::vector<Subscription> matched[2];
  for (const auto& client : clients) {
    RecordPtr auth = client->Match(view_prefixes, list_prefixes, matched[0], matched[1], now);
    for (size_t kind = 0; kind < 2; ++kind) {
      for (auto& subscription : matched[kind]) {
        // The key joins the kind, the user and the options, as in "0\nc1/u1\n..." for user u1 of
        // collection c1 and the view rule. Clients without a user have an empty middle part, so
        // those with equal options share a group.
        std::string key = std::to_string(kind) + '\n';
        if (auth) key += auth->collection()->id() + "/" + auth->id();
        key += '\n' + subscription.options->Key();
        // Indexes are stored because the vector may still reallocate; pointers to groups are taken
        // only after this loop, when it no longer grows.
        auto [it, added] = group_of.try_emplace(std::move(key), groups.size());
        if (added) groups.push_back(Group{pairs[kind].second, auth, subscription.options});
        pending.push_back({client, std::move(subscription.text), it->second});
      }
    }
  }
  if (pending.empty()) return deliveries;

  // Users' groups of one rule and options: one access query for all, and,
  // where the message cannot differ between them (no expansion, not an
  // auth record), one rendering.
  std::map<std::string, std::vector<Group*>> together;
  for (auto& group : groups) {
    // Superusers and clients without a user are left to EvaluateGroup, as the shared query needs
    // an ordinary user's id.
    if (!group.auth || group.auth->IsSuperuser()) continue;
    std::string key = (group.rule == &collection->view_rule ? "v" : "l") + std::string("\n") +
                      group.auth->collection()->id() + "\n" + group.options->Key();
    together[key].push_back(&group);
  }
  for (auto& [key, members] : together) {
    // When the shared check succeeds but the message may differ per user, the next line skips only
    // the shared rendering; the access decided here is kept and used later.
    if (members.size() < kTogetherMin || !CheckTogether(app, record, members)) continue;
    if (collection->IsAuth() || !members.front()->options->Query("expand").empty()) continue;
    Group* rendered = nullptr;
    for (Group* group : members) {
      if (!*group->access) {
        group->done = true;
        continue;
      }
      // The first admitted group is rendered and the others copy its result, including an unset
      // one when the filter refused the record. The filter's answer holds for all, since
      // EvaluateGroup refuses ordinary users a filter that names "@request." or "@collection.".
      if (rendered == nullptr) {
        EvaluateGroup(app, action, record, *group);
        rendered = group;
      } else {
        group->data = rendered->data;
      }
      group->done = true;
    }
  }
  std::vector<Group*> left;
  for (auto& group : groups) {
    if (!group.done) left.push_back(&group);
  }

  // Distinct groups are checked in parallel; a slow or failing check only
  // holds its own group.
  unsigned threads = std::min<size_t>(std::max(1u, options_.check_threads), left.size());
  if (threads <= 1) {
    for (Group* group : left) EvaluateGroup(app, action, record, *group);
  } else {
    // The atomic counter gives each index to one worker, so no two threads write the same group.
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < left.size(); i = next++) EvaluateGroup(app, action, record, *left[i]);
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too. All threads are joined before the
    // groups' data is read.
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
  }

  deliveries.reserve(pending.size());
  for (auto& item : pending) {
    const auto& data = groups[item.group].data;
    // A refused or failed group simply yields no message for its subscriptions.
    if (!data) continue;
    // The text is copied, not moved, because several subscriptions can share one group.
    deliveries.emplace_back(std::move(item.client), Message{std::move(item.subscription), *data});
  }
  return deliveries;
}

// Sets the group's data only at the very end, so every early return means that the group gets
// nothing. It can run on several threads at once for the same record, and the enrich callback must
// allow for that.
void Broadcaster::EvaluateGroup(App& app, const std::string& action, const RecordPtr& record, Group& group) {
  const auto& options = *group.options;
  router::RequestInfo info;
  info.context = "realtime";
  info.method = "GET";
  info.query = ToObject(options.query);
  info.headers = ToObject(options.headers);
  resolver::RequestData request = MakeRequestData(std::move(info), group.auth);
  bool superuser = group.auth && group.auth->IsSuperuser();

  if (group.access) {
    if (!*group.access) return;
  } else {
    auto allowed = CanAccessRecord(app, tools_, *record, &request, *group.rule);
    // A check that fails with an error counts as a refusal.
    if (!allowed || !*allowed) return;
  }
  if (std::string filter = options.Query("filter"); !filter.empty()) {
    // Only superusers may filter by other collections or by request values; for others the
    // subscription gets no message.
    if (!superuser &&
        (filter.find("@collection.") != std::string::npos || filter.find("@request.") != std::string::npos)) {
      return;
    }
    auto matches = MatchesFilter(app, tools_, *record, request, filter);
    if (!matches || !*matches) return;
  }

  // Unhiding and enriching change the record for this requester only, so they work on a separate
  // one; `record` is shared with the other groups.
  RecordPtr copy = record->Fresh();
  if (superuser) copy->Unhide(copy->collection()->fields.FieldNames());
  std::vector<std::string> expands;
  if (std::string expand = options.Query("expand"); !expand.empty()) expands = SplitCommas(expand);
  if (enrich_) {
    if (auto enriched = enrich_(app, copy, request, expands); !enriched) {
      logger_.Debug("[broadcastRecord] record enrich error", {{"id", record->id()},
                                                               {"collectionName", record->collection()->name},
                                                               {"error", enriched.error().message()}});
      return;
    }
  }
  boost::json::value json = copy->PublicExport();
  if (std::string fields = options.Query("fields"); !fields.empty()) {
    // A malformed field list does not stop the message: the error is logged and the export goes
    // out unreduced.
    if (auto picked = picker::Pick(json, fields)) {
      json = std::move(*picked);
    } else {
      logger_.Debug("[broadcastRecord] pick fields error",
                    {{"id", record->id()}, {"collectionName", record->collection()->name},
                     {"error", picked.error().message()}});
    }
  }
  // The record's members sorted as in every API answer, then the action.
  std::string data = "{\"record\":";
  AppendJson(data, json);
  data += ",\"action\":";
  AppendJson(data, boost::json::value(action));
  data += '}';
  group.data = std::move(data);
}

}  // namespace orvell::realtime
