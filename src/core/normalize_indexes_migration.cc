/*
 * Moves indexes that exist only in the database into their collections' definitions, one
 * collection at a time. NormalizeIndexes first reads the targeted collections into memory, then
 * hands each to NormalizeCollection, which compares the definitions with what sqlite_master
 * reports. An index whose name no definition carries is dropped, and its rebuilt statement joins
 * the definitions unless an equal one is there. The drops have to come before the save, because
 * the save creates the indexes again from the definitions. The first failure ends the run.
 */
#include "core/normalize_indexes_migration.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "collections/collection.h"
#include "core/system_collections.h"
#include "db/notation.h"
#include "db/persistence.h"
#include "dbutils/index.h"
#include "types/json_text.h"

namespace orvell {
namespace {

struct StoredIndex {
  std::string name;
  std::string sql;
};

// Compares ASCII names without regard to case, so "IDX_A" equals "idx_a". The casts to unsigned
// char are needed because std::tolower is undefined for negative char values.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The indexes the database itself holds for `table`, without SQLite's own.
Result<std::vector<StoredIndex>> DatabaseIndexes(DbApp& app, const std::string& table) {
  // The list is complete before the caller drops anything, so no DROP INDEX runs while
  // sqlite_master is still being scanned. Indexes that SQLite makes for UNIQUE or PRIMARY KEY
  // constraints have no SQL text, and the query leaves them out.
  std::vector<StoredIndex> found;
  auto scanned = app.DB()
                     .Select({"[[name]]", "[[sql]]"})
                     .From("sqlite_master")
                     .AndWhere("[[type]] = 'index' AND [[tbl_name]] = {:table} AND [[sql]] IS NOT NULL",
                               {{"table", table}})
                     .Each([&](const RowView& row) -> Result<void> {
                       std::string name(row.Text(0));
                       if (!name.starts_with("sqlite_autoindex_")) found.push_back({name, std::string(row.Text(1))});
                       return {};
                     });
  if (!scanned) return Fail(scanned.error());
  return found;
}

// `index` in the form the collection keeps: no schema, on the collection's table.
std::string Rebuilt(dbutils::Index index, const std::string& table) {
  index.schema_name.clear();
  index.table_name = table;
  return index.Build();
}

// An auth collection keeps its unique tokenKey and email indexes under names
// of its own; copies created directly in the database are not adopted.
bool IsOwnAuthIndex(const collections::Collection& collection, const dbutils::Index& index) {
  if (!collection.IsAuth() || !index.unique || index.columns.size() != 1) return false;
  return EqualFold(index.columns[0].name, "tokenKey") || EqualFold(index.columns[0].name, "email");
}

Result<void> NormalizeCollection(DbApp& app, std::unique_ptr<collections::Collection> collection) {
  auto stored = DatabaseIndexes(app, collection->name);
  if (!stored) return Fail(stored.error());

  // Indexes the database holds beyond the definitions are dropped and
  // re-created from the definitions by the save; without any, the save would
  // change nothing.
  bool adopted_any = false;
  std::vector<dbutils::Index> defined;
  for (const auto& statement : collection->indexes) defined.push_back(dbutils::ParseIndex(statement));
  for (const auto& db_index : *stored) {
    // SQLite treats index names as case-insensitive, so a definition that differs only in case
    // already covers this index. Only the name counts here: a known name is skipped even when its
    // columns differ.
    bool known = std::any_of(defined.begin(), defined.end(), [&](const dbutils::Index& index) {
      return EqualFold(index.index_name, db_index.name);
    });
    if (known) continue;
    adopted_any = true;

    // The stored text is parsed and built again instead of being kept as it is, so that it has the
    // same form as the rebuilt definitions it is compared with below. An empty result stops the
    // migration before this index is dropped.
    dbutils::Index parsed = dbutils::ParseIndex(db_index.sql);
    parsed.schema_name.clear();
    parsed.table_name = collection->name;
    std::string sql = parsed.Build();
    if (sql.empty()) return Fail("failed to build sqlite_master index: " + WriteJson(dbutils::IndexToJson(parsed)));
    if (auto dropped = app.DB().NewQuery("DROP INDEX " + QuoteSimpleName(db_index.name)).Execute(); !dropped)
      return Fail(dropped.error().Wrap("failed to drop index " + db_index.name));
    // Such an index is already dropped at this point and is left out of the definitions, but
    // adopted_any is set, so the collection is still saved.
    if (IsOwnAuthIndex(*collection, parsed)) continue;

    // Each definition borrows the name of the database index before the comparison, so only the
    // rest of the statement decides: idx_a and idx_b, both on column x of the same table, count as
    // equal. The list includes statements added earlier in this loop, so two equal database
    // indexes give one definition.
    bool duplicate = std::any_of(collection->indexes.begin(), collection->indexes.end(),
                                 [&](const std::string& statement) {
                                   dbutils::Index index = dbutils::ParseIndex(statement);
                                   index.index_name = parsed.index_name;
                                   return Rebuilt(std::move(index), collection->name) == sql;
                                 });
    if (!duplicate) collection->indexes.push_back(sql);
  }
  if (!adopted_any) return {};
  return SaveSystemCollection(app, std::move(collection));
}

}  // namespace

Result<void> NormalizeIndexes(DbApp& app) {
  std::vector<std::unique_ptr<collections::Collection>> targets;
  // The collections are gathered first and changed afterwards, because saving one writes to the
  // table this query is reading. Moving each pointer into NormalizeCollection hands over
  // ownership, since the save consumes the object.
  auto scanned = ModelQuery(app, collections::Collection())
                     .AndWhere("[[system]] = FALSE AND [[type]] != {:view}",
                               {{"view", std::string(collections::kCollectionTypeView)}})
                     .OrderBy("rowid ASC")
                     .Each([&](const RowView& row) -> Result<void> {
                       auto collection = std::make_unique<collections::Collection>();
                       if (auto read = ScanModel(*collection, row); !read) return read;
                       targets.push_back(std::move(collection));
                       return {};
                     });
  if (!scanned) return Fail(scanned.error());
  for (auto& collection : targets) {
    if (auto normalized = NormalizeCollection(app, std::move(collection)); !normalized) return normalized;
  }
  return {};
}

}  // namespace orvell
