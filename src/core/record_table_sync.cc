/*
 * Changes a collection's SQLite table to match its definition. SyncRecordTableSchema opens the
 * transaction and picks a path: CreateTable and CreateIndexes when there is no table yet,
 * SyncExisting otherwise. SyncExisting depends on its order: indexes go first, then the table is
 * renamed, columns are dropped, renamed or added, values are converted, and the indexes come back
 * last. Fields are matched between the two states by id, so a changed name is a rename that keeps
 * the data, not a drop and an add.
 */
#include "core/record_table_sync.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "core/single_statement.h"
#include "db/notation.h"
#include "db/persistence.h"
#include "db/table_ops.h"
#include "dbutils/index.h"
#include "security/crypto.h"
#include "types/json_text.h"
#include "validation/errors.h"

namespace orvell {
namespace {

using collections::Collection;
using collections::Field;

constexpr std::string_view kAlphanumeric = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Five random characters keep a temporary column name from meeting an existing column.
std::string RandomSuffix() { return security::RandomStringWithAlphabet(5, kAlphanumeric); }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One text for the whole list, used to compare two states. Order counts, so the same indexes in
// another order are seen as a change.
std::string IndexesJson(const Collection& collection) {
  return WriteJson(boost::json::array(collection.indexes.begin(), collection.indexes.end()));
}

Result<void> Exec(Builder& db, const std::string& sql) {
  auto done = db.NewQuery(sql).Execute();
  if (!done) return Fail(done.error());
  return {};
}

Result<void> CreateTable(Builder& db, const Collection& collection) {
  // Columns in ascending name order.
  std::map<std::string, std::string> columns;
  // The map sorts by name, so fields b and a give the columns a, b whatever their order in the
  // collection.
  for (const auto& field : collection.fields) columns.emplace(field->name(), field->ColumnType());
  std::string sql = "CREATE TABLE " + QuoteSimpleName(collection.name) + " (";
  bool first = true;
  for (const auto& [name, type] : columns) {
    sql += (first ? "" : ", ") + QuoteSimpleName(name) + " " + type;
    first = false;
  }
  sql += ")";
  return Exec(db, sql);
}

// Creates every index of the collection, its table forced to the collection
// name; failures are collected by position under "indexes".
Result<void> CreateIndexes(DbApp& app, const Collection& collection) {
  return RunInTransaction(app, [&](DbApp& tx) -> Result<void> {
    validation::Errors positions;
    // The loop goes on after a bad index so that one save reports them all. Keys are zero-based
    // positions: a failure of the third index is stored under "2".
    for (std::size_t i = 0; i < collection.indexes.size(); ++i) {
      dbutils::Index index = dbutils::ParseIndex(collection.indexes[i]);
      std::string key = std::to_string(i);
      if (!index.IsValid()) {
        positions.Set(key, {"validation_invalid_index_expression", "Invalid CREATE INDEX expression.", {}});
        continue;
      }
      index.schema_name.clear();
      index.table_name = collection.name;
      // The statement text comes from a stored definition, so it goes through the single-statement
      // check rather than plain Exec.
      if (auto created = ExecSingleStatement(tx.NonconcurrentDB(), index.Build()); !created) {
        positions.Set(key, {"validation_invalid_index_expression",
                            fmt::format("Failed to create index {} - {}.", index.index_name, created.error().message()),
                            {}});
      }
    }
    if (positions.empty()) return {};
    validation::Errors errors;
    errors.Set("indexes", std::move(positions));
    return Fail(validation::ToError(std::move(errors)));
  });
}

struct View {
  std::string name;
  std::string sql;
};

// SQLite checks the views in the schema when a column is renamed or dropped, and a view that
// refers to a missing column makes the ALTER TABLE fail. The definitions are all read before the
// first drop and returned, so the caller can create the views again.
Result<std::vector<View>> DropAllViews(Builder& db) {
  std::vector<View> views;
  auto read = db.NewQuery("SELECT [[name]], [[sql]] FROM {{sqlite_master}} "
                          "WHERE [[type]] = 'view' AND [[sql]] IS NOT NULL")
                  .Each([&](const RowView& row) -> Result<void> {
                    views.push_back({std::string(row.Text(0)), std::string(row.Text(1))});
                    return {};
                  });
  if (!read) return Fail(read.error());
  for (const auto& view : views) {
    if (auto dropped = Exec(db, "DROP VIEW IF EXISTS " + QuoteSimpleName(view.name)); !dropped)
      return Fail(dropped.error());
  }
  return views;
}

// The UPDATE expression that turns the value of `from` into the new form.
std::string ConversionExpression(const std::string& from, bool to_multiple) {
  std::string c = QuoteSimpleName(from);
  if (to_multiple) {
    return fmt::format(
        "CASE WHEN {0} IS NULL OR {0} = '' THEN '[]' "
        "WHEN json_valid({0}) THEN (CASE WHEN json_type({0}) = 'array' THEN {0} ELSE json_array({0}) END) "
        "ELSE json_array({0}) END",
        c);
  }
  return fmt::format(
      "CASE WHEN {0} IS NULL OR {0} = '[]' THEN '' "
      "WHEN json_valid({0}) THEN (CASE WHEN json_type({0}) = 'array' "
      "THEN COALESCE(json_extract({0}, '$[#-1]'), '') ELSE {0} END) "
      "ELSE {0} END",
      c);
}

Result<void> ConvertSingleMultiple(DbApp& app, const Collection& collection, const Collection& old_state) {
  return RunInTransaction(app, [&](DbApp& tx) -> Result<void> {
    Builder& db = tx.NonconcurrentDB();
    std::string table = QuoteSimpleName(collection.name);
    for (const auto& field : collection.fields) {
      // A field with no old counterpart has just been added with its final column type and holds
      // no old values to convert.
      const Field* old_field = old_state.fields.GetById(field->id());
      if (old_field == nullptr || old_field->IsMultiple() == field->IsMultiple()) continue;
      auto views = DropAllViews(db);
      if (!views) return Fail(views.error());
      std::string temp = "_" + field->name() + RandomSuffix();
      const std::string& name = field->name();
      // SQLite cannot change a column's type in place, so the old column moves aside, a new one
      // takes its name, the values are converted across, and the old one is dropped. The drop has
      // to be last, as the UPDATE reads from that column.
      for (const auto& sql :
           {fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {}", table, QuoteSimpleName(name), QuoteSimpleName(temp)),
            fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, QuoteSimpleName(name), field->ColumnType()),
            fmt::format("UPDATE {} SET {} = ({})", table, QuoteSimpleName(name),
                        ConversionExpression(temp, field->IsMultiple())),
            fmt::format("ALTER TABLE {} DROP COLUMN {}", table, QuoteSimpleName(temp))}) {
        if (auto done = Exec(db, sql); !done) return done;
      }
      for (const auto& view : *views) {
        if (auto restored = ExecSingleStatement(db, view.sql); !restored) return restored;
      }
    }
    return {};
  });
}

Result<void> SyncExisting(DbApp& tx, const Collection& collection, const Collection& old_state) {
  Builder& db = tx.NonconcurrentDB();
  // A change of case alone, such as "Posts" to "posts", is not a rename here, because SQLite
  // regards both as the same table name.
  bool rename_table = !EqualFold(old_state.name, collection.name);
  bool fields_changed = rename_table || old_state.fields.String() != collection.fields.String();
  bool indexes_changed = IndexesJson(old_state) != IndexesJson(collection);

  // SQLite refuses to drop a column that an index uses, and CREATE INDEX fails on a name still
  // taken. So all old indexes go before the columns change, and CreateIndexes builds the new set
  // at the end. The names come from the old state, as those are the ones in the database.
  if (fields_changed || indexes_changed) {
    for (const auto& statement : old_state.indexes) {
      dbutils::Index index = dbutils::ParseIndex(statement);
      if (index.index_name.empty()) return Fail("failed to dop index - missing index name: " + statement);
      if (auto dropped = Exec(db, "DROP INDEX IF EXISTS " + QuoteSimpleName(index.index_name)); !dropped)
        return dropped;
    }
  }

  std::string table = QuoteSimpleName(collection.name);
  if (rename_table) {
    if (auto renamed = Exec(db, "ALTER TABLE " + QuoteSimpleName(old_state.name) + " RENAME TO " + table); !renamed)
      return renamed;
  }

  // Runs before columns are added or renamed, so a new field can take the name of a removed one.
  for (const auto& old_field : old_state.fields) {
    if (collection.fields.GetById(old_field->id()) != nullptr) continue;
    if (auto dropped = Exec(db, "ALTER TABLE " + table + " DROP COLUMN " + QuoteSimpleName(old_field->name()));
        !dropped)
      return Fail(dropped.error().Wrap("failed to drop column " + old_field->name()));
  }

  // Every changed or new column first gets a temporary name, then its final
  // one, so that fields may swap names in one save.
  std::vector<std::pair<std::string, std::string>> temporary;  // temp -> final
  // Swapping a and b: a becomes b plus a suffix, b becomes a plus a suffix, and the second loop
  // removes the suffixes. Renaming a straight to b would fail, because b still exists then.
  for (const auto& field : collection.fields) {
    const Field* old_field = old_state.fields.GetById(field->id());
    std::string temp = field->name() + RandomSuffix();
    if (old_field != nullptr) {
      if (old_field->name() == field->name()) continue;
      if (auto renamed = Exec(db, "ALTER TABLE " + table + " RENAME COLUMN " + QuoteSimpleName(old_field->name()) +
                                      " TO " + QuoteSimpleName(temp));
          !renamed)
        return Fail(renamed.error().Wrap("failed to rename column " + old_field->name()));
    } else {
      if (auto added = Exec(db, "ALTER TABLE " + table + " ADD COLUMN " + QuoteSimpleName(temp) + " " +
                                    field->ColumnType());
          !added)
        return Fail(added.error().Wrap("failed to add column " + field->name()));
    }
    temporary.emplace_back(std::move(temp), field->name());
  }
  for (const auto& [temp, final_name] : temporary) {
    if (auto renamed = Exec(db, "ALTER TABLE " + table + " RENAME COLUMN " + QuoteSimpleName(temp) + " TO " +
                                    QuoteSimpleName(final_name));
        !renamed)
      return Fail(renamed.error().Wrap("failed to rename column " + temp));
  }

  // Has to follow the renames, because it addresses the columns by their final names.
  if (auto converted = ConvertSingleMultiple(tx, collection, old_state); !converted) return converted;
  // The same condition guards the drop above: if no index was dropped, creating them again would
  // fail on the existing names.
  if (!fields_changed && !indexes_changed) return {};
  return CreateIndexes(tx, collection);
}

}  // namespace

Result<void> SyncRecordTableSchema(DbApp& app, const collections::Collection& collection,
                                   const collections::Collection* old_state) {
  if (collection.IsView()) return {};
  auto synced = RunInTransaction(app, [&](DbApp& tx) -> Result<void> {
    // An old state alone is not enough: if its table is missing from the database, the table is
    // created from scratch. A null old state ends the test early, so the dereference further down
    // always has an object.
    if (old_state == nullptr || !HasTable(tx.ConcurrentDB(), old_state->name)) {
      if (auto created = CreateTable(tx.NonconcurrentDB(), collection); !created) return created;
      return CreateIndexes(tx, collection);
    }
    return SyncExisting(tx, collection, *old_state);
  });
  if (!synced) return synced;
  // Refreshes the query planner's statistics; a failure changes nothing.
  (void)app.NonconcurrentDB().NewQuery("PRAGMA optimize").Execute();
  return {};
}

}  // namespace orvell
