/*
 * Turns lookups by id, field value, condition or email into SQL and the resulting rows into
 * records. The finders resolve their collection reference first, so an unknown collection fails
 * before any statement runs. They then extend a shared base query and pass it to a scan function
 * that builds one record or a list. Counting builds its own query, as it selects a number instead
 * of record columns. Values travel as bound parameters, while table and field names become part of
 * the SQL text.
 */
#include "dbutils/sql_helpers.h"
#include "records/record_query.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "db/errors.h"
#include "dbutils/index.h"
#include "types/json_text.h"

namespace orvell {

namespace {

constexpr int kLockRetries = 12;

// Compares ignoring letter case. The characters are taken as unsigned because std::tolower is
// undefined for negative values, which a plain char above 127 can be. The size check comes first,
// as std::equal reads as many characters of `b` as `a` has.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}


}  // namespace

// A collection that was passed in loaded is used as it is, without consulting the cache; only a
// name or id is looked up, and that lookup can fail.
Result<CollectionPtr> CollectionRef::Resolve(App& app) const {
  if (collection_) return collection_;
  return app.FindCachedCollectionByNameOrId(name_or_id_);
}

// Selects the table's own columns rather than a bare *, so a join added by a caller brings no
// foreign columns into the record.
SelectQuery RecordQuery(App& app, const collections::Collection& collection) {
  std::string name = dbutils::StripName(collection.name);
  return app.DB()
      .Select({"{{" + name + "}}.*"})
      .From(name)
      .WithDefaultTimeout(app.QueryTimeout())
      .WithLockRetry(kLockRetries)
      .WithFailedSql();
}

Result<std::vector<RecordPtr>> ScanRecords(const CollectionPtr& collection, const Query& query) {
  std::vector<RecordPtr> records;
  std::vector<int> columns;
  auto scanned = query.Each([&](const RowView& row) -> Result<void> {
    // The column mapping is worked out on the first row and reused, since all rows of one result
    // have the same columns.
    if (columns.empty()) columns = Record::ColumnsOf(*collection, row);
    auto record = Record::FromRow(collection, row, columns);
    if (!record) return Fail(record.error());
    records.push_back(std::move(*record));
    return {};
  });
  // One row that can't be built fails the whole scan; the records gathered before it are dropped,
  // never returned as a partial list.
  if (!scanned) return Fail(scanned.error());
  return records;
}

Result<RecordPtr> ScanRecord(const CollectionPtr& collection, const Query& query) {
  RecordPtr record;
  auto scanned = query.One([&](const RowView& row) -> Result<void> {
    auto built = Record::FromRow(collection, row);
    if (!built) return Fail(built.error());
    record = std::move(*built);
    return {};
  });
  // This check must come before the return: when no row arrives the callback has not run and
  // `record` is still null, so the caller gets the error instead of a null record.
  if (!scanned) return Fail(scanned.error());
  return record;
}

Result<RecordPtr> FindRecordById(App& app, const CollectionRef& ref, std::string_view id) {
  auto collection = ref.Resolve(app);
  if (!collection) return Fail(collection.error());
  std::string name = dbutils::StripName((*collection)->name);
  return ScanRecord(*collection, RecordQuery(app, **collection)
                                     .AndWhere("[[" + name + ".id]] = {:id}", {{"id", std::string(id)}})
                                     .Limit(1)
                                     .Build());
}

// The result follows the table, not the list: ids without a row are left out without an error, a
// repeated id gives one record, and the order is whatever the database yields. Asking for b, a, b
// where only a and b exist gives two records. Callers that need the order of `ids` must arrange it
// themselves.
Result<std::vector<RecordPtr>> FindRecordsByIds(App& app, const CollectionRef& ref,
                                                const std::vector<std::string>& ids) {
  auto collection = ref.Resolve(app);
  if (!collection) return Fail(collection.error());
  // Checked after resolving, so an unknown collection is an error even for an empty list.
  if (ids.empty()) return std::vector<RecordPtr>{};
  std::string name = dbutils::StripName((*collection)->name);
  // The ids travel as one JSON array parameter, so any number of them binds
  // as a single value.
  boost::json::array list(ids.begin(), ids.end());
  return ScanRecords(*collection, RecordQuery(app, **collection)
                                      .AndWhere("[[" + name + ".id]] IN (SELECT value FROM json_each({:ids}))",
                                                {{"ids", WriteJson(list)}})
                                      .Build());
}

Result<std::vector<RecordPtr>> FindAllRecords(App& app, const CollectionRef& ref,
                                              const std::vector<std::string>& conditions, const Params& params) {
  auto collection = ref.Resolve(app);
  if (!collection) return Fail(collection.error());
  SelectQuery query = RecordQuery(app, **collection);
  for (const auto& condition : conditions) query.AndWhere(condition);
  // The parameters are bound once for all conditions, so a placeholder name used in two of them
  // stands for the same value in both.
  query.Bind(params);
  return ScanRecords(*collection, query.Build());
}

Result<RecordPtr> FindFirstRecordByData(App& app, const CollectionRef& ref, std::string_view field,
                                        const DbValue& value) {
  auto collection = ref.Resolve(app);
  if (!collection) return Fail(collection.error());
  // The field name is written into the SQL text, where it can't be a bound parameter, so it has to
  // name a field of the collection before the query is built.
  if ((*collection)->fields.GetByName(field) == nullptr) return Fail("invalid or missing field " + std::string(field));
  std::string name = dbutils::StripName((*collection)->name);
  return ScanRecord(*collection, RecordQuery(app, **collection)
                                     .AndWhere("[[" + name + "." + dbutils::StripName(field) + "]] = {:value}", {{"value", value}})
                                     .Limit(1)
                                     .Build());
}

Result<int64_t> CountRecords(App& app, const CollectionRef& ref, const std::vector<std::string>& conditions,
                             const Params& params) {
  auto collection = ref.Resolve(app);
  if (!collection) return Fail(collection.error());
  std::string name = dbutils::StripName((*collection)->name);
  SelectQuery query = app.DB()
                          .Select({"COUNT(*)"})
                          .From(name)
                          .WithDefaultTimeout(app.QueryTimeout())
                          .WithLockRetry(kLockRetries)
                          .WithFailedSql();
  for (const auto& condition : conditions) query.AndWhere(condition);
  query.Bind(params);
  // COUNT(*) without grouping yields exactly one row even when nothing matches, so an empty table
  // gives 0 and not a "no rows" error.
  int64_t total = 0;
  auto counted = query.One([&](const RowView& row) -> Result<void> {
    total = row.Int(0);
    return {};
  });
  if (!counted) return Fail(counted.error());
  return total;
}

Result<RecordPtr> FindAuthRecordByEmail(App& app, const CollectionRef& ref, std::string_view email) {
  auto collection = ref.Resolve(app);
  if (!collection) return Fail(collection.error().Wrap("failed to fetch auth collection"));
  if (!(*collection)->IsAuth()) return Fail(fmt::format("{} is not an auth collection", Quote((*collection)->name)));
  std::string condition = "[[email]] = {:email}";
  // Looks for a unique index on email alone that ignores case. Only such an index rules out two
  // rows differing just in case, so only then can a lookup of "ANN" mean the stored "ann". An
  // index on email plus another column doesn't qualify, as it allows the same email twice. Without
  // a match the plain comparison stays.
  for (const auto& statement : (*collection)->indexes) {
    dbutils::Index index = dbutils::ParseIndex(statement);
    if (index.unique && index.columns.size() == 1 && IEquals(index.columns[0].name, "email") &&
        IEquals(index.columns[0].collate, "NOCASE")) {
      condition = "[[email]] = {:email} COLLATE NOCASE";
      break;
    }
  }
  return ScanRecord(*collection, RecordQuery(app, **collection)
                                     .AndWhere(condition, {{"email", std::string(email)}})
                                     .Limit(1)
                                     .Build());
}

}  // namespace orvell
