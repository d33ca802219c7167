/*
 * Keeps the SQL view behind a view collection in step with the collection's query and stored
 * fields. Saving computes the fields from the query, drops the old view, wraps the query when its
 * id is not text, creates the view and then writes the collection row, with these steps nested in
 * one transaction. The re-save pass recomputes the fields of stored view collections and sends
 * those that differ through the same path.
 */
#include "core/views.h"

#include <algorithm>
#include <cctype>

#include "core/app_transaction.h"
#include "core/single_statement.h"
#include "core/view_fields.h"
#include "core/view_query_parser.h"
#include "db/notation.h"
#include "db/persistence.h"
#include "db/table_ops.h"

namespace orvell {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimSpaceAndSemicolons(std::string_view text) {
  auto trimmable = [](char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); };
  while (!text.empty() && trimmable(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmable(text.back())) text.remove_suffix(1);
  return text;
}

// The fields as JSON without their ids, which differ on every computation
// (copied fields get fresh random ids).
std::string FieldsWithoutIds(const collections::FieldsList& fields) {
  collections::FieldsList copy = fields;
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i].set_id("");
  return copy.String();
}

}  // namespace

// Both the text as written and its expanded form have to pass, since expansion can change the
// string that reaches SQLite.
Result<void> CheckViewStatement(std::string_view sql) {
  if (auto single = CheckSingleStatement(sql); !single) return single;
  return CheckSingleStatement(ExpandNotation(sql).sql);
}

Result<void> DeleteView(DbApp& app, std::string_view name) {
  auto dropped = app.DB().NewQuery("DROP VIEW IF EXISTS " + QuoteSimpleName(name)).Execute();
  if (!dropped) return Fail(dropped.error());
  return {};
}

Result<void> SaveView(DbApp& app, std::string_view name, std::string_view query) {
  return RunInTransaction(app, [&](DbApp& tx) -> Result<void> {
    if (auto deleted = DeleteView(tx, name); !deleted) return deleted;
    auto normalized = NormalizeViewSelectQuery(query);
    if (!normalized) return Fail(normalized.error());
    std::string sql = "CREATE VIEW " + QuoteSimpleName(name) + " AS SELECT * FROM (" + *normalized + ")";
    // Checked as a finished statement, because a query that closes the parenthesis early splits
    // differently once embedded than it does alone.
    if (auto single = CheckViewStatement(sql); !single) return single;
    auto created = tx.NonconcurrentDB().NewQuery(sql).Execute();
    if (!created) return Fail(created.error());
    // The result of the drop is ignored so that the caller gets the read error, which tells what
    // is wrong with the query.
    if (auto info = TableInfo(tx.ConcurrentDB(), name); !info) {
      (void)DeleteView(tx, name);
      return Fail(info.error());
    }
    return {};
  });
}

Result<std::string> NormalizeViewQueryId(App& app, std::string_view query) {
  // A closing ";" would break the statement once the query is placed in parentheses below.
  std::string trimmed(TrimSpaceAndSemicolons(query));
  auto columns = ViewQueryTableInfo(app, trimmed);
  if (!columns) return Fail(columns.error());
  for (const auto& column : *columns) {
    if (Lower(column.name) == "id" && Lower(column.type) == "text") return trimmed;
  }

  auto parsed = ParseViewQuery(trimmed);
  if (!parsed) return Fail(parsed.error());
  // For "SELECT t.id, t.name n FROM t" with a non-text id this builds SELECT CAST(id as TEXT) id,
  // n FROM (...), with each name quoted. The outer select sees only the aliases, so the originals
  // play no part.
  std::string select;
  for (const auto& column : parsed->columns) {
    if (!select.empty()) select += ", ";
    std::string quoted = QuoteSimpleName(column.alias);
    if (column.alias == "id") select += "CAST(" + quoted + " as TEXT) " + quoted;
    else select += quoted;
  }
  return "SELECT " + select + " FROM (" + trimmed + ")";
}

Result<void> SyncViewForSave(App& app, collections::Collection& collection, const collections::Collection* old) {
  return RunInAppTransaction(app, [&](App& tx) -> Result<void> {
    // The fields are computed while the old view still exists and are handed to the collection
    // only at the end, so a failure in between leaves its fields as they were.
    auto fields = CreateViewFields(tx, collection.view_query);
    if (!fields) return Fail(fields.error());
    if (old != nullptr) {
      // SaveView drops only the view with the new name, so after a rename the one under the old
      // name has to go here.
      if (auto deleted = DeleteView(tx, old->name); !deleted) return deleted;
    }
    auto query = NormalizeViewQueryId(tx, collection.view_query);
    if (!query) return Fail(query.error().Wrap("failed to normalize view query id"));
    if (auto saved = SaveView(tx, collection.name, *query); !saved) return saved;
    collection.fields = std::move(*fields);
    return {};
  });
}

Result<void> SaveViewCollection(App& app, collections::Collection& collection, const collections::Collection* old) {
  if (!collection.IsView()) return Fail("not a view collection");
  return RunInAppTransaction(app, [&](App& tx) -> Result<void> {
    if (auto synced = SyncViewForSave(tx, collection, old); !synced) return synced;
    return Save(tx, collection);
  });
}

Result<void> ResaveViewsWithChangedFields(App& app, const std::vector<std::string>& exclude_ids) {
  return RunInAppTransaction(app, [&](App& tx) -> Result<void> {
    // All collections, picked by type here: the same plain read as the cache
    // reload, which leaves the query planner nothing new to analyse.
    auto all = tx.FindAllCollections({});
    if (!all) return Fail(all.error());
    for (const auto& view : *all) {
      if (!view->IsView()) continue;
      if (std::find(exclude_ids.begin(), exclude_ids.end(), view->id()) != exclude_ids.end()) continue;
      auto fields = CreateViewFields(tx, view->view_query);
      if (!fields) return Fail(fields.error());
      // Case is ignored, so a change of letter case alone does not cause a re-save.
      if (Lower(FieldsWithoutIds(view->fields)) == Lower(FieldsWithoutIds(*fields))) continue;
      // The after-commit hooks of the save point at the saved collection:
      // it lives until the (outermost) transaction has ended.
      auto copy = std::make_shared<collections::Collection>(*view);
      if (TxAppInfo* info = tx.TxInfo()) info->OnComplete([copy](const Error*) -> Result<void> { return {}; });
      // No old collection is passed: the name is unchanged, so the drop inside SaveView removes
      // the existing view.
      if (auto saved = SaveViewCollection(tx, *copy); !saved) return saved;
    }
    return {};
  });
}

}  // namespace orvell
