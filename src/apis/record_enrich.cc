#include "apis/record_enrich.h"

#include <set>

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "apis/record_events.h"
#include "base/text_quote.h"
#include "core/app.h"
#include "router/form_values.h"
#include "records/record_expand.h"
#include "records/record_rules.h"
#include "resolver/apply_filter.h"
#include "types/json_text.h"
#include "tools/list.h"

namespace orvell {

namespace {

bool IsSuperuser(const resolver::RequestData& request) {
  return request.auth && request.auth->collection->name == kSuperusersCollectionName;
}


// The related records of an expansion that the requester may view.
ExpandFetchFunc ViewableFetch(App& app, resolver::ResolverTools& tools, const resolver::RequestData& request) {
  // The callback holds references, so it must not outlive the request data it was made with.
  // DefaultEnrich keeps its copy in scope for the whole ExpandRecords call.
  return [&app, &tools, &request](const CollectionPtr& collection,
                                  const std::vector<std::string>& ids) -> Result<std::vector<RecordPtr>> {
    bool superuser = IsSuperuser(request);
    // A null view rule shuts out everybody but superusers. An empty rule is not null, so it still
    // goes through ApplyRule below.
    if (!superuser && !collection->view_rule) {
      return Fail(fmt::format("only superusers can view collection {} records", Quote(collection->name)));
    }
    filter::ListQuery query = resolver::RecordsQuery(*collection);
    // All ids travel as one bound JSON text, such as ["r1","r2"], which json_each turns back into
    // rows. The SQL stays the same for any number of ids.
    boost::json::array list(ids.begin(), ids.end());
    query.AndWhere("[[" + query.TableRef() + ".id]] IN (SELECT value FROM json_each({:__klExpandIds}))",
                   {{"__klExpandIds", WriteJson(list)}});
    if (!superuser) {
      if (auto applied = ApplyRule(app, tools, collection, query, &request, *collection->view_rule); !applied) {
        return Fail(applied.error());
      }
    }
    auto records = RunRecordsQuery(app, collection, query);
    // The flags set by DefaultEnrich cover just the top-level records, so the related ones get
    // theirs here. A failure leaves them at their present visibility and still returns them.
    if (!records) return records;
    (void)ResolveRecordsFlags(app, tools, *records, request);
    return records;
  };
}

// The visibility flags, then the expansions; only the flags' failure fails
// the call, the expansion failures are returned as `expand_errors`.
Result<void> FlagAndExpand(App& app, resolver::ResolverTools& tools, const std::vector<RecordPtr>& records,
                           const resolver::RequestData& request, const std::vector<std::string>& expands,
                           std::string& expand_errors) {
  if (auto flags = ResolveRecordsFlags(app, tools, records, request); !flags) {
    return Fail(flags.error().Wrap("failed to resolve records flags"));
  }
  if (expands.empty()) return {};
  resolver::RequestData expand_request = request;
  expand_request.info.context = "expand";
  auto failed = ExpandRecords(app, records, expands, ViewableFetch(app, tools, expand_request));
  for (const auto& [path, error] : failed) {
    expand_errors += (expand_errors.empty() ? "" : "; ") +
                     fmt::format("failed to expand {}: {}", Quote(path), error.message());
  }
  return {};
}

Result<void> DefaultEnrich(resolver::ResolverTools& tools, RequestEvent& event, const std::vector<RecordPtr>& records,
                           const resolver::RequestData& request, const std::vector<std::string>& default_expands) {
  std::vector<std::string> expands = default_expands;
  if (auto param = router::FirstValue(event.Query(), "expand"); !param.empty()) {
    for (auto& path : SplitCommas(param)) expands.push_back(std::move(path));
  }
  std::string expand_errors;
  if (auto done = FlagAndExpand(*event.app, tools, records, request, expands, expand_errors); !done) return done;
  if (expand_errors.empty()) return {};
  return Fail("failed to expand records: " + expand_errors);
}

}  // namespace

Result<void> ResolveRecordsFlags(App& app, resolver::ResolverTools& tools, const std::vector<RecordPtr>& records,
                                 const resolver::RequestData& request) {
  if (records.empty()) return {};
  if (IsSuperuser(request)) {
    for (const auto& record : records) {
      record->Unhide(record->collection()->fields.FieldNames()).IgnoreEmailVisibility(true);
    }
    return {};
  }
  // The first record's collection stands for the whole list, so a mixed list would be judged by
  // the wrong manage rule.
  const CollectionPtr& collection = records.front()->collection();
  if (!collection->IsAuth() || !request.auth) return {};
  std::string own_id = request.auth->fields.contains("id") ? std::string(request.auth->fields.at("id").as_string()) : "";
  for (const auto& record : records) {
    // Both collection and id must match, since a record of another auth collection can have the
    // same id.
    if (request.auth->collection->id() == collection->id() && record->id() == own_id) {
      record->IgnoreEmailVisibility(true);
    }
  }
  const auto& manage_rule = collection->auth.manage_rule;
  // A missing or empty manage rule makes nobody a manager, so only the requester's own record has
  // been changed by then.
  if (!manage_rule || manage_rule->empty()) return {};
  filter::ListQuery query = resolver::RecordsQuery(*collection);
  query.columns = {"[[" + query.TableRef() + ".id]]"};
  boost::json::array ids;
  for (const auto& record : records) ids.emplace_back(record->id());
  query.AndWhere("[[" + query.TableRef() + ".id]] IN (SELECT value FROM json_each({:__klFlagIds}))",
                 {{"__klFlagIds", WriteJson(ids)}});
  if (auto applied = ApplyRule(app, tools, collection, query, &request, *manage_rule); !applied) {
    return Fail(applied.error());
  }
  auto managed = app.DB().NewQuery(query.Sql()).Bind(query.params).WithDefaultTimeout(app.QueryTimeout()).Column();
  if (!managed) return Fail(managed.error());
  // One query judges the whole list, and the ids that come back are those the rule accepts. With
  // records a, b and c and a result of b, only b gets its email shown by this step.
  std::set<std::string> managed_ids(managed->begin(), managed->end());
  for (const auto& record : records) {
    if (managed_ids.contains(record->id())) record->IgnoreEmailVisibility(true);
  }
  return {};
}

Result<void> EnrichRecords(resolver::ResolverTools& tools, RequestEvent& event, const std::vector<RecordPtr>& records,
                           const std::vector<std::string>& default_expands) {
  if (records.empty()) return {};
  // This local shared pointer keeps the data alive while the hooks hold the raw pointer put into
  // request_info.
  auto request = event.RequestData();
  if (!request) return Fail(router::AsError(request.error()));

  // One enrich trigger per record, chained: each trigger's final action runs
  // the next record's; after the last one comes the default enriching.
  std::function<Result<void>(std::size_t)> run = [&](std::size_t index) -> Result<void> {
    // With two records the calls nest as run(0), run(1), run(2), and the last does the default
    // enriching. A handler that does not continue its chain therefore also stops the later records
    // and the default stage. The nesting grows with the number of records.
    if (index == records.size()) {
      // Expansion problems are not the response's: it goes out without them.
      (void)DefaultEnrich(tools, event, records, **request, default_expands);
      return {};
    }
    RecordEnrichEvent enrich;
    enrich.app = event.app;
    enrich.record = records[index];
    enrich.request_info = request->get();
    return event.app->Hooks().RecordEnrichHook().Trigger(
        enrich, {[&run, index](RecordEnrichEvent&) { return run(index + 1); }});
  };
  return run(0);
}

Result<void> EnrichRecordFor(App& app, resolver::ResolverTools& tools, const RecordPtr& record,
                             const resolver::RequestData& request, const std::vector<std::string>& expands,
                             std::string* expand_errors) {
  RecordEnrichEvent enrich;
  enrich.app = &app;
  enrich.record = record;
  enrich.request_info = &request;
  std::string errors;
  auto done = app.Hooks().RecordEnrichHook().Trigger(enrich, {[&](RecordEnrichEvent& e) -> Result<void> {
    return FlagAndExpand(*e.app, tools, {e.record}, request, expands, errors);
  }});
  if (expand_errors != nullptr) *expand_errors = std::move(errors);
  return done;
}

Result<void> EnrichRecord(resolver::ResolverTools& tools, RequestEvent& event, const RecordPtr& record,
                          const std::vector<std::string>& default_expands) {
  return EnrichRecords(tools, event, {record}, default_expands);
}

}  // namespace orvell
