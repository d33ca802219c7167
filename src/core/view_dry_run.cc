/*
 * Tries out a view query before a view is based on it. PrepareViewDryRun normalises the query,
 * validates its fields against an unsaved collection and builds the sample SELECT without running
 * it. CheckViewQuery then runs that statement, gathers the ids and returns the fields if the ids
 * pass.
 */
#include "core/view_dry_run.h"

#include <set>

#include <fmt/format.h>

#include "core/view_fields.h"
#include "core/view_query_parser.h"
#include "core/views.h"
#include "db/notation.h"
#include "security/crypto.h"
#include "types/json_text.h"

namespace orvell {

Result<ViewDryRun> PrepareViewDryRun(App& app, std::string_view query, int64_t limit) {
  auto normalized = NormalizeViewSelectQuery(query);
  if (!normalized) return Fail(normalized.error());
  auto fields = CreateViewFields(app, *normalized);
  if (!fields) return Fail(fields.error());

  auto collection = std::make_shared<collections::Collection>(
      collections::NewViewCollection("temp_view_" + security::RandomString(5)));
  collection->fields = std::move(*fields);
  collection->view_query = *normalized;
  for (std::size_t i = 0; i < collection->fields.size(); ++i) {
    const collections::Field& field = collection->fields[i];
    validation::Errors errors = field.ValidateSettings({}, app, *collection);
    if (!errors.empty()) {
      Error cause = validation::ToError(std::move(errors));
      return Fail(fmt::format("invalid field {} ({}): {}", WriteJson(boost::json::string(field.name())), i,
                              cause.message()));
    }
  }

  std::string name = QuoteSimpleName(collection->name);
  // As a subquery the text keeps its own LIMIT: with LIMIT 3 inside and a `limit` of 10, at most 3
  // rows come back.
  std::string from = "(SELECT * FROM (" + *normalized + ")) AS " + name;
  SelectQuery select = app.DB().Select({name + ".*"}).FromSql(from).WithDefaultTimeout(app.QueryTimeout());
  // A negative limit means no limit at all, while 0 is still applied.
  if (limit >= 0) select.Limit(limit);
  // Checks the assembled statement, wrapping included, because that is the text that will run.
  if (auto single = CheckViewStatement(select.Sql()); !single) return Fail(single.error());
  return ViewDryRun{std::move(collection), std::move(select)};
}

// An empty list passes, so a query that has no rows yet can still back a view.
Result<void> CheckViewSampleIds(const std::vector<std::string>& ids) {
  // Holds views into `ids`, so the strings must stay unchanged during the loop.
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (id.empty()) return Fail("the query could return records with empty or invalid ids");
    if (!seen.insert(id).second) return Fail("the query could return records with non-unique ids");
  }
  return {};
}

Result<collections::FieldsList> CheckViewQuery(App& app, std::string_view query, int64_t limit) {
  auto dry_run = PrepareViewDryRun(app, query, limit);
  if (!dry_run) return Fail(dry_run.error());
  std::vector<std::string> ids;
  auto read = dry_run->query.Each([&](const RowView& row) -> Result<void> {
    int column = row.Find("id");
    // A missing "id" column and a NULL both become an empty id, which CheckViewSampleIds then
    // refuses.
    ids.emplace_back(column < 0 || row.IsNull(column) ? std::string_view() : row.Text(column));
    return {};
  });
  if (!read) return Fail(read.error().Wrap("failed to retrieve query records"));
  if (auto checked = CheckViewSampleIds(ids); !checked) return Fail(checked.error());
  return dry_run->collection->fields;
}

}  // namespace orvell
