/*
 * Runs schema lookups and maintenance statements through a Builder that the caller supplies. The
 * lookups bind the table name as a parameter and collect rows through a callback or as a single
 * column, while DROP TABLE has to carry the quoted name in its text. Query errors go back to the
 * caller, except in HasTable.
 */
#include "db/table_ops.h"

#include "db/notation.h"

namespace orvell {

Result<std::vector<std::string>> TableColumns(Builder& concurrent, std::string_view table) {
  return concurrent.NewQuery("SELECT name FROM PRAGMA_TABLE_INFO({:tableName})")
      .Bind({{"tableName", std::string(table)}})
      .Column();
}

Result<std::vector<TableInfoRow>> TableInfo(Builder& concurrent, std::string_view table) {
  std::vector<TableInfoRow> rows;
  auto read = [&](const RowView& row) -> Result<void> {
    TableInfoRow info;
    for (int column = 0; column < row.ColumnCount(); ++column) {
      auto name = row.ColumnName(column);
      if (name == "pk") info.pk = static_cast<int>(row.Int(column));
      else if (name == "cid") info.index = static_cast<int>(row.Int(column));
      else if (name == "name") info.name = row.Text(column);
      else if (name == "type") info.type = row.Text(column);
      else if (name == "notnull") info.not_null = row.Int(column) != 0;
      else if (name == "dflt_value" && !row.IsNull(column)) info.default_value = std::string(row.Text(column));
    }
    rows.push_back(std::move(info));
    return {};
  };
  auto ok = concurrent.NewQuery("SELECT * FROM PRAGMA_TABLE_INFO({:tableName})")
                .Bind({{"tableName", std::string(table)}})
                .Each(read);
  if (!ok) return Fail(ok.error());
  if (rows.empty()) {
    return Fail("empty table info probably due to invalid or missing table " + std::string(table));
  }
  return rows;
}

// Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have no SQL text; the IS
// NOT NULL test leaves them out.
Result<std::map<std::string, std::string>> TableIndexes(Builder& concurrent, std::string_view table) {
  std::map<std::string, std::string> indexes;
  auto read = [&](const RowView& row) -> Result<void> {
    indexes.emplace(std::string(row.Text(0)), std::string(row.Text(1)));
    return {};
  };
  auto ok = concurrent
                .NewQuery(
                    "SELECT [[name]], [[sql]] FROM {{sqlite_master}} "
                    "WHERE [[sql]] IS NOT NULL AND [[type]] = 'index' AND [[tbl_name]] = {:tableName}")
                .Bind({{"tableName", std::string(table)}})
                .Each(read);
  if (!ok) return Fail(ok.error());
  return indexes;
}

bool HasTable(Builder& concurrent, std::string_view table) {
  bool exists = false;
  auto ok = concurrent
                .NewQuery(
                    "SELECT (1) FROM {{sqlite_schema}} "
                    "WHERE [[type]] IN ('table', 'view') AND LOWER([[name]]) = LOWER({:tableName}) LIMIT 1")
                .Bind({{"tableName", std::string(table)}})
                .Each([&](const RowView&) -> Result<void> {
                  exists = true;
                  return {};
                });
  return ok && exists;
}

Result<void> DeleteTable(Builder& nonconcurrent, std::string_view table) {
  auto ok = nonconcurrent.NewQuery("DROP TABLE IF EXISTS " + QuoteTableName(table)).Execute();
  if (!ok) return Fail(ok.error());
  return {};
}

// SQLite refuses VACUUM inside an open transaction, so the builder must not belong to one.
Result<void> Vacuum(Builder& nonconcurrent) {
  auto ok = nonconcurrent.NewQuery("VACUUM").Execute();
  if (!ok) return Fail(ok.error());
  return {};
}

}  // namespace orvell
