/*
 * Serves list, view, create, update and delete of a collection's records, and runs the three
 * writes for a batch as well. Each handler starts in Preamble, which finds the collection, applies
 * the rate limit, loads the request values and refuses ordinary callers where the rule is unset. A
 * rule with text then becomes a query condition: on the listed rows, on the one row fetched by id
 * or, for a create, on a one-row table made from the unsaved record. The main work is the final
 * action of a request hook, so hook handlers see the event first and may end the chain. Create and
 * update put the submitted data in place of the request body before rules read it, and a batch's
 * finalizer runs last.
 */
#include "apis/record_crud.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "apis/record_enrich.h"
#include "apis/middlewares/basic.h"
#include "apis/middlewares/ids.h"
#include "apis/middlewares/rate_limit.h"
#include "apis/record_events.h"
#include "apis/record_response.h"
#include "apis/record_uploads.h"
#include "apis/request_hook.h"
#include "core/app.h"
#include "db/persistence.h"
#include "dbutils/sql_helpers.h"
#include "filter/list_result_json.h"
#include "filter/provider.h"
#include "records/record_rules.h"
#include "records/record_upsert.h"
#include "resolver/apply_filter.h"
#include "resolver/record_field_resolver.h"
#include "router/form_values.h"
#include "security/crypto.h"

namespace orvell {

namespace {

// Gives the id first and then the name, leaving out whichever is empty. A null collection yields
// an empty list.
std::vector<std::string> CollectionTags(const CollectionPtr& collection) {
  std::vector<std::string> tags;
  if (!collection) return tags;
  if (!collection->id().empty()) tags.push_back(collection->id());
  if (!collection->name.empty()) tags.push_back(collection->name);
  return tags;
}

}  // namespace

std::vector<std::string> EventTags(const RecordsListRequestEvent& event) { return CollectionTags(event.collection); }
std::vector<std::string> EventTags(const RecordRequestEvent& event) { return CollectionTags(event.collection); }
// This event is tagged through its record, so both the record and its collection are checked
// before use. The name comes first here, the reverse of CollectionTags.
std::vector<std::string> EventTags(const RecordEnrichEvent& event) {
  if (!event.record || !event.record->collection()) return {};
  return {event.record->collection()->name, event.record->collection()->id()};
}
std::vector<std::string> EventTags(const RecordAuthRequestEvent& event) { return CollectionTags(event.collection); }
std::vector<std::string> EventTags(const RecordAuthWithPasswordRequestEvent& event) {
  return CollectionTags(event.collection);
}
std::vector<std::string> EventTags(const RecordCreateOTPRequestEvent& event) { return CollectionTags(event.collection); }
std::vector<std::string> EventTags(const RecordAuthWithOTPRequestEvent& event) {
  return CollectionTags(event.collection);
}
std::vector<std::string> EventTags(const RecordAuthRefreshRequestEvent& event) {
  return CollectionTags(event.collection);
}

namespace {

using router::ApiError;
using router::HandlerResult;

// What every handler starts with: the collection of the path and the
// request values.
struct Context {
  // Set once Preamble has succeeded, so handlers use it without a null check.
  CollectionPtr collection;
  std::shared_ptr<const resolver::RequestData> request;  // shared with the event
  // When true, the handlers skip the text of the collection's rules and hidden fields stay in the
  // submitted data.
  bool superuser = false;
};

// Makes the rules of a write see `body` as the request body. The data is
// copied first: the event's own request data keeps the request's body.
void SetRuleBody(Context& context, boost::json::object body) {
  auto request = std::make_shared<resolver::RequestData>(*context.request);
  request->info.body = std::move(body);
  // Only this context's pointer moves to the new data. A raw pointer taken from context.request
  // earlier still shows the former body, so the rule calls below take it anew.
  context.request = std::move(request);
}

using Services = RecordServices;

// Names the route for the collection rate limit check. It has to stay in step with the group path
// in BindRecordCrudRoutes.
constexpr std::string_view kRoutePrefix = "/api/collections/{collection}/records";

// `rule` is a pointer to a member, so one function can test whichever rule the handler names. The
// checks run in a fixed order: missing collection, write to a view, rate limit, unreadable request
// values, unset rule. Only the presence of the rule is tested here; resolving its text is left to
// the handler.
std::expected<Context, ApiError> Preamble(Services& services, RequestEvent& event,
                                          const std::optional<std::string> collections::Collection::*rule,
                                          std::string_view action, std::string_view route, bool writes) {
  Context context;
  auto collection = event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!collection) return std::unexpected(router::NewApiError(404, "Missing collection context.", collection.error()));
  context.collection = *collection;
  if (writes && context.collection->IsView()) {
    return std::unexpected(event.BadRequestError("Unsupported collection type."));
  }
  // The limit comes before the request values are loaded, so a request over the limit is turned
  // away without that work.
  if (services.limiters) {
    auto limited = middlewares::CheckCollectionRateLimit(event, *services.limiters, *context.collection,
                                                         kRoutePrefix, {action}, route);
    if (!limited) return std::unexpected(limited.error());
  }
  auto request = event.RequestData();
  if (!request) return std::unexpected(event.BadRequestError("", nullptr));
  context.request = std::move(*request);
  context.superuser = event.HasSuperuserAuth();
  // An unset rule and an empty one differ: no value means superusers only, while an empty string
  // lets everybody through. Later code relies on this test when it dereferences the rule for an
  // ordinary caller.
  if (!context.superuser && !(context.collection.get()->*rule)) {
    return std::unexpected(event.ForbiddenError("Only superusers can perform this action."));
  }
  return context;
}

// Enriches `record` and answers with it; with `respond_after_tx` the answer
// waits for a transaction the event's app is in.
HandlerResult RespondRecord(resolver::ResolverTools& tools, RequestEvent& event, const RecordPtr& record,
                            bool respond_after_tx = false) {
  if (!EnrichRecord(tools, event, record)) return std::unexpected(event.InternalServerError("Failed to enrich record"));
  std::string encoded;
  record->AppendPublicJson(encoded);
  // The record is encoded before this point, so a delayed answer shows it as it was now, not as
  // later code may leave it. The event is captured by reference and must still exist when the
  // surrounding transaction ends.
  return ExecAfterSuccessTx(respond_after_tx, *event.app, [&event, encoded = std::move(encoded)]() mutable {
    return event.EncodedJSON(200, std::move(encoded));
  });
}

// Runs a write handler's finalizer (none outside a batch) after its own
// success; a failure that carries an API error (a later sub-request's)
// passes as it is, anything else is a 500 with `context`.
HandlerResult Finalize(const RecordFinalizer* finalizer, const RecordPtr& record, std::string_view context) {
  if (finalizer == nullptr) return {};
  auto done = (*finalizer)(record);
  if (done) return {};
  // The context is added only to the cause of the 500. The search for an API error gets the
  // failure as the finalizer returned it.
  Error cause = context.empty() ? done.error() : done.error().Wrap(context);
  return std::unexpected(FirstApiError(done.error(), router::NewApiError(500, "", cause)));
}

// The submitted data with modifier keys folded in and the uploaded files of
// a multipart body joined by their storage names (the files themselves go
// to `uploads`); ordinary callers lose the keys of hidden fields (an auth
// record's password excepted).
Result<boost::json::object> SubmittedData(RequestEvent& event, const Context& context, const Record& record,
                                          RecordUploads& uploads) {
  // Modifiers are folded in against `record`, so the caller's choice matters: create passes a new
  // record, update the stored one. With a stored "views" of 5, a submitted "views+" of 2 becomes
  // "views" 7.
  boost::json::object data = record.ReplaceModifiers(context.request->info.body);
  auto collected = CollectUploads(event, record, data);
  if (!collected) return Fail(collected.error());
  uploads = std::move(*collected);
  if (context.superuser) return data;
  // Hidden fields are erased after the folding, so a value sent under a modifier key already has
  // the plain field name and goes too.
  for (const auto& field : context.collection->fields) {
    if (!field->hidden() || (context.collection->IsAuth() && field->name() == "password")) continue;
    data.erase(field->name());
  }
  return data;
}

// The record of the path, under `rule` for ordinary callers.
Result<RecordPtr> FetchRecord(App& app, resolver::ResolverTools& tools, const Context& context,
                              std::string_view id, const std::optional<std::string>& rule) {
  // Without a value, or with an empty one, the rule adds no condition here. The refusal of an
  // unset rule has to come from Preamble beforehand.
  const bool ruled = !context.superuser && rule && !rule->empty();
  Result<std::vector<RecordPtr>> records;
  if (ruled) {
    filter::ListQuery query = resolver::RecordsQuery(*context.collection);
    // The id is bound as a parameter and joined to the rule with AND, so a row has to satisfy
    // both.
    query.AndWhere("[[" + query.TableRef() + ".id]] = {:__klRecordId}", {{"__klRecordId", std::string(id)}});
    query.limit = 1;
    if (auto applied = ApplyRule(app, tools, context.collection, query, context.request.get(), *rule); !applied) {
      return Fail(applied.error());
    }
    records = RunRecordsQuery(app, context.collection, query);
  } else {
    records = RunRecordByIdQuery(app, context.collection, id);
  }
  if (!records) return Fail(records.error());
  // No row becomes an error, which also makes front() below valid. A missing record and one the
  // rule filters out look the same to the caller.
  if (records->empty()) return Fail(NoRowsError());
  return records->front();
}

// Whether `query` (selecting "(1)" from rows of an auth collection) keeps a
// row under the collection's manage rule for the requester.
Result<bool> RunsAnyRow(App& app, std::string_view with, filter::ListQuery query);

// Whether the requester may be granted manager access through the auth
// collection's manage rule: there is a non-empty rule and an authenticated
// requester.
bool AuthManageRuleApplies(const Context& context) {
  const auto& rule = context.collection->auth.manage_rule;
  return context.collection->IsAuth() && rule && !rule->empty() && context.request->auth;
}

// The rule text comes from the context's collection but is resolved over `rule_collection`, which
// on create is the suffixed copy behind the one-row table. The query is taken by value, so the
// added conditions stay out of the caller's copy. A rule that cannot be applied or run counts as
// no access, not as an error.
bool HasAuthManageAccess(App& app, resolver::ResolverTools& tools, const Context& context, filter::ListQuery query,
                         const CollectionPtr& rule_collection, std::string_view with = "") {
  if (!AuthManageRuleApplies(context)) return false;
  const auto& rule = context.collection->auth.manage_rule;
  if (!ApplyRule(app, tools, rule_collection, query, context.request.get(), *rule)) return false;
  auto passed = RunsAnyRow(app, with, std::move(query));
  return passed && *passed;
}

// --- list -------------------------------------------------------------------

// Empty filtered pages of a ruled collection, asked for often, answer after a
// random pause, so response times do not tell whether hidden records match.
void ThrottleFailedSearches(Services& services, RequestEvent& event, const collections::Collection& collection) {
  if (!services.limiters) return;
  settings::RateLimitRule rule;
  rule.max_requests = 3;
  rule.duration = 3;
  // The key carries the collection id, so searches in one collection do not use up the allowance
  // of another. The result only decides on the pause; the request is not refused.
  auto allowed = middlewares::CheckRateLimit(event, *services.limiters, "@kl_list_timing_check_" + collection.id(), rule);
  if (allowed) return;
  // Three random digits give 0 to 999, and the remainder brings that to 0 to 499 milliseconds:
  // "742" waits 242, "007" waits 7. The sleep holds the thread that handles the request.
  int pause_ms = std::stoi(security::RandomStringWithAlphabet(3, "0123456789")) % 500;
  std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
}

HandlerResult List(Services& services, RequestEvent& event) {
  resolver::ResolverTools& tools = services.tools;
  auto context = Preamble(services, event, &collections::Collection::list_rule, "list", "", false);
  if (!context) return std::unexpected(context.error());
  App& app = *event.app;
  if (!context->superuser) {
    for (std::string_view param : {"filter", "sort"}) {
      std::string_view value = router::FirstValue(event.Query(), param);
      for (std::string_view prefix : {"@collection.", "@request."}) {
        // This is a plain substring search over the value, so the prefix is refused wherever it
        // stands, even inside a quoted text.
        if (value.find(prefix) != std::string_view::npos) {
          return std::unexpected(event.ForbiddenError("Only superusers can filter by " + std::string(prefix)));
        }
      }
    }
  }

  filter::ListQuery query = resolver::RecordsQuery(*context->collection);
  // The resolver starts with hidden fields allowed, because the collection's own rule may refer to
  // them. The same resolver later serves the caller's filter and sort.
  resolver::RecordFieldResolver fields(app, tools, context->collection, context->request.get(), true);
  const auto& rule = context->collection->list_rule;
  if (!context->superuser && rule && !rule->empty()) {
    if (auto applied = resolver::ApplyFilter(tools.exprs, query, fields, *rule); !applied) {
      return std::unexpected(ApiError(applied.error()));
    }
  }
  // From here on the resolver works for the caller's own expressions, so hidden fields are open to
  // superusers only. Moved above the rule, this would keep the rule from using them; left out,
  // callers could probe hidden values by filtering.
  fields.SetAllowHiddenFields(context->superuser);

  filter::Provider provider(tools.exprs, fields);
  provider.Query(app.DB(), std::move(query))
      .CountColumn(context->collection->IsView() ? "id" : "_rowid_")
      .MaxFilterExpressions(filter::ExprBuilder::kDefaultMaxExpressions)
      .MaxSortExpressions(filter::Provider::kDefaultMaxSortExpressions);
  if (auto parsed = provider.Parse(event.RawQuery()); !parsed) {
    return std::unexpected(router::NewApiError(400, "", parsed.error()));
  }
  RecordsListRequestEvent list;
  list.request = &event;
  list.collection = context->collection;
  std::vector<int> columns;
  auto info = provider.ExecRows([&](const RowView& row) -> Result<void> {
    // The column positions are worked out on the first row and reused for the rest. An empty
    // vector doubles as the mark that this has not happened yet.
    if (columns.empty()) columns = Record::ColumnsOf(*context->collection, row);
    auto record = Record::FromRow(context->collection, row, columns);
    if (!record) return Fail(record.error());
    list.records.push_back(std::move(*record));
    return {};
  });
  if (!info) return std::unexpected(router::NewApiError(400, "", info.error()));
  list.result = *info;

  // The final action reads e.records and e.result rather than the values gathered above, so what a
  // hook handler changes there is what gets enriched and answered.
  return TriggerRequestHook<RecordsListRequestEvent>(
      app.Hooks().RecordsListRequestHook(), list, [&](RecordsListRequestEvent& e) -> HandlerResult {
        if (!EnrichRecords(tools, *e.request, e.records)) {
          return std::unexpected(e.request->InternalServerError("Failed to enrich records"));
        }
        // The pause is considered only where a rule could have hidden matches: an ordinary caller,
        // a rule with text, a filter in the query and no record left. Superusers and lists without
        // a rule text answer at once.
        if (!context->superuser && rule && !rule->empty() && e.records.empty() &&
            !router::FirstValue(e.request->Query(), "filter").empty()) {
          ThrottleFailedSearches(services, *e.request, *e.collection);
        }
        std::string body(filter::kListResultStart);
        for (const auto& record : e.records) {
          // The first record is told by its address, so the loop variable has to stay a reference.
          // A copy would not equal the first element and would put a comma before it.
          if (&record != &e.records.front()) body += ',';
          record->AppendPublicJson(body);
        }
        filter::FinishListResult(body, e.result);
        // The request pointer and the body are captured by value, since this may run after the
        // hook event is gone.
        return ExecAfterSuccessTx(true, *e.request->app, [request = e.request, body = std::move(body)]() mutable {
          return request->EncodedJSON(200, std::move(body));
        });
      });
}

// --- view -------------------------------------------------------------------

HandlerResult View(Services& services, RequestEvent& event) {
  resolver::ResolverTools& tools = services.tools;
  auto context = Preamble(services, event, &collections::Collection::view_rule, "view", "/{id}", false);
  if (!context) return std::unexpected(context.error());
  std::string_view id = event.PathValue("id");
  if (id.empty()) return std::unexpected(event.NotFoundError());
  auto record = FetchRecord(*event.app, tools, *context, id, context->collection->view_rule);
  // A missing row, a row the rule hides and a failed query give the same 404, so the answer does
  // not reveal that a hidden record exists.
  if (!record) return std::unexpected(event.NotFoundError());

  RecordRequestEvent view;
  view.request = &event;
  view.collection = context->collection;
  view.record = *record;
  return TriggerRequestHook<RecordRequestEvent>(
      event.app->Hooks().RecordViewRequestHook(), view,
      [&tools](RecordRequestEvent& e) { return RespondRecord(tools, *e.request, e.record); });
}

// --- create -----------------------------------------------------------------

// The create rule checked against the record before it exists: its column
// values become a one-row table named after a suffixed copy of the
// collection, which the rule is resolved over.
struct CreateCheck {
  std::string with;          // WITH {{table}} as (SELECT ...)
  filter::ListQuery query;   // SELECT (1) FROM the one-row table
  CollectionPtr collection;  // the suffixed copy
};

// Shared by the two create paths that export columns, so a value that cannot be stored gives the
// same error whether or not the table is built.
constexpr std::string_view kExportFailure = "dummy DBExport error";

// Works on a clone, because the placeholder values set below are for the rule check alone and must
// not reach the record that is saved.
Result<CreateCheck> BuildCreateCheck(App& app, const Context& context, const Record& record) {
  RecordPtr copy = record.Clone();
  // The one-row table shows the record as unverified, so a rule cannot be met by a submitted value
  // in this column.
  if (copy->collection()->fields.GetByName("verified") != nullptr) copy->SetRaw("verified", false);
  // The random part keeps the temporary table's name apart from the real table, which a rule may
  // also refer to.
  std::string suffix = "__kl_create__" + security::RandomString(6);
  // A record without an id gets a made-up one, such as "__temp_id____kl_create__x7Qk2p", so that
  // id conditions have a value to compare.
  if (copy->id().empty()) copy->set_id("__temp_id__" + suffix);
  auto columns = copy->DbExport(app);
  if (!columns) return Fail(columns.error().Wrap(std::string(kExportFailure)));

  // The collection is shared with its other users, so the renaming is done on a copy.
  auto renamed = std::make_shared<collections::Collection>(*context.collection);
  renamed->set_id(renamed->id() + suffix);
  renamed->name = dbutils::StripName(renamed->name + suffix);

  std::string items;
  Params params;
  for (const auto& [column, value] : *columns) {
    std::string param = "__kl_create__" + dbutils::StripName(column);
    // The doubled braces are fmt's escapes. A column "title" becomes "{:__kl_create__title} AS
    // [[title]]", so the value is bound and only the column name stands in the SQL text. Items
    // after the first get a comma in front.
    items += (items.empty() ? "" : ",") + fmt::format("{{:{}}} AS [[{}]]", param, dbutils::StripName(column));
    params.push_back({param, value});
  }
  CreateCheck check;
  check.collection = renamed;
  check.query = resolver::RecordsQuery(*renamed);
  check.query.columns = {"(1)"};
  // These parameters belong to the values in `with`, but they travel with the query, so the two
  // parts have to be run together.
  check.query.Bind(params);
  // After the escapes, a collection "posts" gives "WITH {{posts__kl_create__x7Qk2p}} as (SELECT
  // ...)", the same name the query above selects from.
  check.with = fmt::format("WITH {{{{{}}}}} as (SELECT {})", renamed->name, items);
  return check;
}

// One row is enough to decide, hence the limit. An empty result is a plain false; an error is
// returned only when the query itself fails. With an empty `with` the statement merely starts with
// a space.
Result<bool> RunsAnyRow(App& app, std::string_view with, filter::ListQuery query) {
  query.limit = 1;
  auto rows = app.DB()
                  .NewQuery(std::string(with) + " " + query.Sql())
                  .Bind(query.params)
                  .WithDefaultTimeout(app.QueryTimeout())
                  .Column();
  if (!rows) return Fail(rows.error());
  return !rows->empty();
}

// The record is filled before the create rule is checked, since the rule looks at the values to be
// stored. It is written only by form.Submit in the final action, once the rule has passed and the
// hook handlers have run.
HandlerResult Create(Services& services, RequestEvent& event, const RecordFinalizer* finalizer) {
  resolver::ResolverTools& tools = services.tools;
  auto context = Preamble(services, event, &collections::Collection::create_rule, "create", "", true);
  if (!context) return std::unexpected(context.error());
  App& app = *event.app;
  RecordPtr record = Record::New(context->collection);
  RecordUploads uploads;
  auto submitted = SubmittedData(event, *context, *record, uploads);
  if (!submitted) {
    return std::unexpected(
        router::NewApiError(400, "Failed to load the submitted data due to invalid formatting.", submitted.error()));
  }
  boost::json::object data = std::move(*submitted);

  RecordUpsert form(app, record);
  if (context->superuser) form.GrantSuperuserAccess();
  // The form has to read `data` here, as it is moved into the rule body further down.
  form.Load(data);
  AttachUploads(*record, uploads);
  // The rules below see the submitted data as the request body.
  SetRuleBody(*context, std::move(data));

  if (!context->superuser) {
    // Preamble has already refused ordinary callers when this rule is unset, so it has a value
    // here.
    const std::string& rule = *context->collection->create_rule;
    bool manage_check = !form.HasManageAccess() && AuthManageRuleApplies(*context);
    if (rule.empty() && !manage_check) {
      // Nothing would read the one-row table, so it is not built; the
      // columns are still exported, so a value that cannot be stored is
      // refused just as when the table is built.
      if (auto columns = record->DbExport(app); !columns) {
        return std::unexpected(router::NewApiError(400, "Failed to create record",
                                                   columns.error().Wrap(std::string(kExportFailure))));
      }
    } else {
      // One table serves both the create rule and the manage rule, so it is built if either has to
      // be run.
      auto check = BuildCreateCheck(app, *context, *record);
      if (!check) return std::unexpected(router::NewApiError(400, "Failed to create record", check.error()));
      if (!rule.empty()) {
        // The rule is applied to a copy, which keeps its conditions out of the manage check that
        // uses check->query below.
        filter::ListQuery ruled = check->query;
        auto applied = ApplyRule(app, tools, check->collection, ruled, context->request.get(), rule);
        if (!applied) {
          return std::unexpected(router::NewApiError(400, "Failed to create record",
                                                     applied.error().Wrap("create rule build expression failure")));
        }
        auto passed = RunsAnyRow(app, check->with, std::move(ruled));
        // A query that failed and a rule that matched nothing are both refused with a 400; they
        // differ only in the cause.
        if (!passed || !*passed) {
          Error cause =
              passed ? Error("create rule failure: no matching row") : passed.error().Wrap("create rule failure");
          return std::unexpected(router::NewApiError(400, "Failed to create record", cause));
        }
      }
      // This comes after the create rule and can only add rights: if the manage rule does not
      // match, the create goes on without manager access.
      if (manage_check && HasAuthManageAccess(app, tools, *context, check->query, check->collection, check->with)) {
        form.GrantManagerAccess();
      }
    }
  }

  RecordRequestEvent create;
  create.request = &event;
  create.collection = context->collection;
  create.record = record;
  bool finalized = false;
  auto created = TriggerRequestHook<RecordRequestEvent>(
      app.Hooks().RecordCreateRequestHook(), create, [&](RecordRequestEvent& e) -> HandlerResult {
        // Hook handlers may have changed the event's app, record or context, so the form is
        // pointed at the current ones before it saves.
        form.SetApp(*e.request->app);
        form.SetRecord(e.record);
        form.SetContext(e.request->context);
        if (auto submitted = form.Submit(); !submitted) {
          return std::unexpected(router::NewApiError(400, "Failed to create record", submitted.error()));
        }
        if (auto responded = RespondRecord(tools, *e.request, e.record, finalizer == nullptr); !responded) {
          return responded;
        }
        // Set before the finalizer runs, so a finalizer that fails is not called a second time
        // below.
        finalized = true;
        return Finalize(finalizer, e.record, "");
      });
  if (!created || finalized) return created;
  // A handler ended the chain without the final action: the batch still
  // learns that this request is done.
  return Finalize(finalizer, create.record, "");
}

// --- update -----------------------------------------------------------------

HandlerResult Update(Services& services, RequestEvent& event, const RecordFinalizer* finalizer) {
  resolver::ResolverTools& tools = services.tools;
  auto context = Preamble(services, event, &collections::Collection::update_rule, "update", "/{id}", true);
  if (!context) return std::unexpected(context.error());
  std::string id(event.PathValue("id"));
  if (id.empty()) return std::unexpected(event.NotFoundError());

  // The stored record is read and written in one write transaction, so
  // concurrent modifier updates ("views+") all count.
  HandlerResult response;
  // The event's app is swapped for the transactional one while the callback runs, so that code
  // reaching the app through the event, hook handlers included, works inside the transaction. The
  // original is kept to be put back afterwards.
  App* original = event.app;
  auto done = RunInTransaction(*original, [&](DbApp& tx_db) -> Result<void> {
    App& tx = dynamic_cast<App&>(tx_db);
    event.app = &tx;
    // This first read ignores the rule. The stored values are needed to fold in the modifiers, and
    // the rule can be resolved only once the folded body exists. The second read below applies the
    // rule.
    auto stored = FetchRecord(tx, tools, *context, id, std::nullopt);
    if (!stored) {
      response = std::unexpected(event.NotFoundError());
      // The answer is carried by `response`; the callback itself succeeds, as nothing has been
      // written yet that would need undoing.
      return {};
    }
    RecordUploads uploads;
    auto submitted = SubmittedData(event, *context, **stored, uploads);
    if (!submitted) {
      response = std::unexpected(
          router::NewApiError(400, "Failed to load the submitted data due to invalid formatting.", submitted.error()));
      return {};
    }
    boost::json::object data = std::move(*submitted);
    // The body is set before the update rule is applied, because the rule may read it. It gets a
    // copy here, since the form still loads `data` afterwards.
    SetRuleBody(*context, data);
    auto record = FetchRecord(tx, tools, *context, id, context->collection->update_rule);
    if (!record) {
      response = std::unexpected(event.NotFoundError());
      return {};
    }
    RecordUpsert form(tx, *record);
    if (context->superuser) form.GrantSuperuserAccess();
    form.Load(data);
    AttachUploads(**record, uploads);
    if (!context->superuser) {
      // The manage rule is run against the row as stored, since nothing has been saved yet.
      // Submitted values reach it only through the request body. As on create, a rule that does
      // not match withholds manager access but does not refuse the update.
      filter::ListQuery query = resolver::RecordsQuery(*context->collection);
      query.columns = {"(1)"};
      query.AndWhere("[[" + query.TableRef() + ".id]] = {:__klManageId}", {{"__klManageId", id}});
      if (HasAuthManageAccess(tx, tools, *context, std::move(query), context->collection)) form.GrantManagerAccess();
    }
    RecordRequestEvent update;
    update.request = &event;
    update.collection = context->collection;
    update.record = *record;
    bool finalized = false;
    response = TriggerRequestHook<RecordRequestEvent>(
        tx.Hooks().RecordUpdateRequestHook(), update, [&](RecordRequestEvent& e) -> HandlerResult {
          form.SetApp(*e.request->app);
          form.SetRecord(e.record);
          form.SetContext(e.request->context);
          if (auto submitted = form.Submit(); !submitted) {
            return std::unexpected(router::NewApiError(400, "Failed to update record.", submitted.error()));
          }
          // Outside a batch the answer waits for the update's transaction
          // (or one around it) to commit.
          if (auto responded = RespondRecord(tools, *e.request, e.record, finalizer == nullptr); !responded) {
            return responded;
          }
          finalized = true;
          return Finalize(finalizer, e.record, "update optFinalizer error");
        });
    // Covers a hook handler that ended the chain early. It runs inside the transaction, so a
    // finalizer that fails here undoes the update too.
    if (response && !finalized) response = Finalize(finalizer, update.record, "update optFinalizer error");
    // A refused update writes nothing.
    if (!response) return Fail("update refused");
    return {};
  });
  event.app = original;
  // The handler's own error goes first, as `done` then holds just the rollback text. If `response`
  // is a success and `done` is not, the transaction itself failed, and the next line reports that.
  if (!response) return response;
  if (!done) return std::unexpected(router::NewApiError(400, "Failed to update record.", done.error()));
  return response;
}

// --- delete -----------------------------------------------------------------

HandlerResult Remove(Services& services, RequestEvent& event, const RecordFinalizer* finalizer) {
  resolver::ResolverTools& tools = services.tools;
  auto context = Preamble(services, event, &collections::Collection::delete_rule, "delete", "/{id}", true);
  if (!context) return std::unexpected(context.error());
  std::string_view id = event.PathValue("id");
  if (id.empty()) return std::unexpected(event.NotFoundError());
  // The delete rule is applied as part of the lookup, so a record the caller may not delete is
  // answered as not found, before any hook runs.
  auto record = FetchRecord(*event.app, tools, *context, id, context->collection->delete_rule);
  if (!record) return std::unexpected(event.NotFoundError());

  RecordRequestEvent remove;
  remove.request = &event;
  remove.collection = context->collection;
  remove.record = *record;
  bool finalized = false;
  auto removed = TriggerRequestHook<RecordRequestEvent>(
      event.app->Hooks().RecordDeleteRequestHook(), remove, [&](RecordRequestEvent& e) -> HandlerResult {
        if (auto deleted = Delete(*e.request->app, *e.record, e.request->context); !deleted) {
          return std::unexpected(router::NewApiError(
              400, "Failed to delete record. Make sure that the record is not part of a required relation reference.",
              deleted.error()));
        }
        // Outside a batch the 204 waits for a surrounding transaction to commit; in a batch it is
        // given at once. The request pointer is copied because the hook event may be gone by then.
        auto responded = ExecAfterSuccessTx(finalizer == nullptr, *e.request->app,
                                            [request = e.request] { return request->NoContent(204); });
        if (!responded) return responded;
        finalized = true;
        return Finalize(finalizer, e.record, "delete optFinalizer error");
      });
  if (!removed || finalized) return removed;
  // Reached when a hook handler ended the chain without an error and without the deletion above,
  // so the batch still gets its call.
  return Finalize(finalizer, remove.record, "delete optFinalizer error");
}

// The body limit of record writes: the default plus what the collection's
// fields may carry (file fields their uploads), saturating instead of
// overflowing. An unknown collection gets the default (and 404 below).
int64_t CollectionBodyLimitOf(RequestEvent& event) {
  uint64_t limit = middlewares::kDefaultMaxBodySize;
  auto collection = event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (collection && !(*collection)->IsView()) {
    for (const auto& field : (*collection)->fields) {
      auto max = field->CalculateMaxBodySize();
      // Fields with an unknown or non-positive size add nothing. The test has to precede the cast,
      // which would turn a negative size into a huge unsigned one.
      if (!max || *max <= 0) continue;
      auto extra = static_cast<uint64_t>(*max);
      // The room left is compared instead of the sum, because the sum could wrap around. A limit
      // of 10 with an extra of 5 gives 15; with less than `extra` left, the result stays at the
      // maximum.
      limit = limit > UINT64_MAX - extra ? UINT64_MAX : limit + extra;
    }
  }
  return middlewares::SaturatingBodyLimit(limit);
}

middlewares::Middleware CollectionBodyLimit() {
  auto middleware = middlewares::BodyLimitBy(CollectionBodyLimitOf);
  // The old function is moved into the new lambda before the assignment replaces it, and the
  // middleware's other members stay as they were. The added check answers an unknown collection
  // with a 404 before the body limit is applied.
  middleware.func = [check = std::move(middleware.func)](RequestEvent& event) -> HandlerResult {
    if (!event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"))) {
      return std::unexpected(event.NotFoundError("Missing or invalid collection context."));
    }
    return check(event);
  };
  return middleware;
}

}  // namespace

// Passing a finalizer is what marks batch mode: the shared handler then answers at once and calls
// it after its own success. The pointer is used only during this call.
HandlerResult CreateRecordInBatch(RecordServices& services, RequestEvent& event, const RecordFinalizer& finalizer) {
  return Create(services, event, &finalizer);
}
HandlerResult UpdateRecordInBatch(RecordServices& services, RequestEvent& event, const RecordFinalizer& finalizer) {
  return Update(services, event, &finalizer);
}
HandlerResult DeleteRecordInBatch(RecordServices& services, RequestEvent& event, const RecordFinalizer& finalizer) {
  return Remove(services, event, &finalizer);
}

void BindRecordCrudRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                          std::shared_ptr<middlewares::RateLimiters> limiters) {
  // The route handlers share ownership of the services, which keeps the limiters alive as long as
  // the routes. The tools are held by reference only.
  auto services = std::make_shared<Services>(Services{tools, std::move(limiters)});
  auto& records = api.Group("/collections/{collection}/records");
  // The general rate limit is taken off this group because Preamble makes the collection-aware
  // check itself; with both, a request would be counted twice.
  records.Unbind({middlewares::kRateLimitId});
  records.GET("", [services](RequestEvent& e) { return List(*services, e); });
  records.GET("/{id}", [services](RequestEvent& e) { return View(*services, e); });
  records.POST("", [services](RequestEvent& e) { return Create(*services, e, nullptr); }).Bind(CollectionBodyLimit());
  records.PATCH("/{id}", [services](RequestEvent& e) { return Update(*services, e, nullptr); })
      .Bind(CollectionBodyLimit());
  records.DELETE("/{id}", [services](RequestEvent& e) { return Remove(*services, e, nullptr); });
}

}  // namespace orvell
