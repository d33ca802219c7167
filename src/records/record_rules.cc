/*
 * Applies access rules and filter expressions to record queries and runs them. A request is first
 * turned into the values rules can read; a rule is then compiled through a field resolver into
 * conditions on a list query, which is executed and scanned into records. Access to a single
 * record is decided the same way, by asking the database whether its row satisfies the rule.
 * Filter searches share this path but carry no request.
 */
#include "records/record_rules.h"

#include "db/errors.h"
#include "filter/sort.h"
#include "resolver/apply_filter.h"
#include "resolver/record_field_resolver.h"
#include "tools/names.h"

namespace orvell {

// Builds the requester's data from a clone, because unhiding fields and ignoring email visibility
// change the record they are called on; the caller's `auth` keeps its own visibility. For a guest
// `data.auth` stays unset, which CanAccessRecord relies on when it looks for a superuser.
resolver::RequestData MakeRequestData(router::RequestInfo info, const RecordPtr& auth) {
  resolver::RequestData data{.info = std::move(info)};
  if (auth) {
    RecordPtr visible = auth->Clone();
    visible->Unhide(visible->collection()->fields.FieldNames()).IgnoreEmailVisibility(true);
    data.auth = resolver::AuthData{auth->collection(), visible->PublicExport()};
  }
  return data;
}

Result<void> ApplyRule(App& app, resolver::ResolverTools& tools, const CollectionPtr& collection,
                       filter::ListQuery& query, const resolver::RequestData* request, std::string_view rule) {
  // A null rule can't be expressed in this parameter, so callers must deny it themselves before
  // coming here, as CanAccessRecord does; passed on as empty text it would restrict nothing.
  if (rule.empty()) return {};
  resolver::RecordFieldResolver fields(app, tools, collection, request, true);
  return resolver::ApplyFilter(tools.exprs, query, fields, rule);
}

Result<std::vector<RecordPtr>> RunRecordsQuery(App& app, const CollectionPtr& collection,
                                               const filter::ListQuery& query) {
  // The SQL text holds only placeholders for its values, so the query's own parameters must be
  // bound along with it.
  return ScanRecords(collection, app.DB()
                                     .NewQuery(query.Sql())
                                     .Bind(query.params)
                                     .WithDefaultTimeout(app.QueryTimeout())
                                     .WithLockRetry(12)
                                     .WithFailedSql());
}

// For a table named posts the text is SELECT {{posts}}.* FROM {{posts}} WHERE ([[posts.id]] =
// {:__klRecordId}) LIMIT 1. An unknown id gives an empty list, not an error.
Result<std::vector<RecordPtr>> RunRecordByIdQuery(App& app, const CollectionPtr& collection, std::string_view id) {
  // The text a records query with this one condition makes, written at once:
  // viewing a record asks for it on every request.
  std::string table = Columnify(collection->name);
  std::string sql;
  sql.reserve(64 + 3 * table.size());
  sql += "SELECT {{";
  sql += table;
  sql += "}}.* FROM {{";
  sql += table;
  sql += "}} WHERE ([[";
  sql += table;
  sql += ".id]] = {:__klRecordId}) LIMIT 1";
  return ScanRecords(collection, app.DB()
                                     .NewQuery(std::move(sql))
                                     .Bind({{"__klRecordId", std::string(id)}})
                                     .WithDefaultTimeout(app.QueryTimeout())
                                     .WithLockRetry(12)
                                     .WithFailedSql());
}

Result<bool> CanAccessRecord(App& app, resolver::ResolverTools& tools, const Record& record,
                             const resolver::RequestData* request, const std::optional<std::string>& rule) {
  // The order of these checks matters: superusers pass before the null rule is looked at, so they
  // also reach what is closed to everyone else.
  if (request && request->auth && request->auth->collection->name == kSuperusersCollectionName) return true;
  if (!rule) return false;
  if (rule->empty()) return true;
  const CollectionPtr& collection = record.collection();
  filter::ListQuery query = resolver::RecordsQuery(*collection);
  // Only the existence of a row counts, so a constant is selected and one row is enough. The rule
  // is tested against the stored row with this id; changes made to `record` in memory but not
  // saved have no influence on the answer.
  query.columns = {"(1)"};
  query.AndWhere("[[" + query.TableRef() + ".id]] = {:__klAccessId}", {{"__klAccessId", record.id()}});
  query.limit = 1;
  if (auto applied = ApplyRule(app, tools, collection, query, request, *rule); !applied) return Fail(applied.error());
  auto rows = app.DB().NewQuery(query.Sql()).Bind(query.params).WithDefaultTimeout(app.QueryTimeout()).Column();
  if (!rows) return Fail(rows.error());
  // A rule that doesn't hold is a plain false. Errors are kept for a rule that can't be applied or
  // a query that fails, so callers must not treat the two alike.
  return !rows->empty();
}

Result<std::vector<RecordPtr>> FindRecordsByFilter(App& app, const CollectionRef& ref, std::string_view filter,
                                                   std::string_view sort, int64_t limit, int64_t offset,
                                                   const boost::json::object& params) {
  auto collection = ref.Resolve(app);
  if (!collection) return Fail(collection.error());
  resolver::ResolverTools tools;
  resolver::RecordFieldResolver fields(app, tools, *collection, nullptr, true);
  filter::ListQuery query = resolver::RecordsQuery(**collection);
  std::vector<filter::SortField> sort_fields = sort.empty() ? std::vector<filter::SortField>{}
                                                            : filter::ParseSortFromString(sort);
  std::vector<boost::json::object> placeholders;
  if (!params.empty()) placeholders.push_back(params);
  auto applied = resolver::ApplyFilter(tools.exprs, query, fields, filter, sort_fields,
                                       filter::ExprBuilder::kDefaultMaxExpressions, placeholders);
  // A failure caused by the sort fields is reported under this message as well, since they are
  // applied in the same call.
  if (!applied) return Fail(applied.error().Wrap("invalid filter expression"));
  if (limit > 0) query.limit = limit;
  if (offset > 0) query.offset = offset;
  return RunRecordsQuery(app, *collection, query);
}

Result<RecordPtr> FindFirstRecordByFilter(App& app, const CollectionRef& ref, std::string_view filter,
                                          const boost::json::object& params) {
  // No sort is given, so when several records match, the database decides which one comes first.
  // The empty list is turned into the "no rows" error, which lets callers handle a missing record
  // as they do with the other single-record lookups.
  auto records = FindRecordsByFilter(app, ref, filter, "", 1, 0, params);
  if (!records) return Fail(records.error());
  if (records->empty()) return Fail(NoRowsError());
  return records->front();
}

}  // namespace orvell
