/*
 * Assembles the text and bound values of a SELECT from parts gathered in steps. AddJoin and
 * AndWhere collect clauses and merge their values into params through Bind; Sql then writes the
 * clauses in the order SQL requires and leaves the query unchanged. The text carries no values, so
 * params must be bound along with it when it runs. MultiMatchSubquery instead adds its values to a
 * list supplied by the caller.
 */
#include "filter/list_query.h"

#include <charconv>
#include <utility>

namespace orvell::filter {

namespace {

// A resolver-made table expression ("json_each(...)") is written as it is; a
// plain name is quoted.
void AppendTableSql(std::string& out, const std::string& name) {
  // The parenthesis alone decides: "json_each(x)" goes out unchanged, while "posts" becomes
  // "{{posts}}".
  if (name.find('(') != std::string::npos) {
    out += name;
    return;
  }
  out += "{{";
  out += name;
  out += "}}";
}

std::string TableSql(const std::string& name) {
  std::string out;
  AppendTableSql(out, name);
  return out;
}

// Merges by name: a name already in `out` keeps its place and takes the later value, so merging
// never adds a second entry for it.
void AppendParams(Params& out, const Params& values) {
  for (const auto& param : values) {
    bool replaced = false;
    for (auto& existing : out) {
      if (existing.name == param.name) {
        existing.value = param.value;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(param);
  }
}

}  // namespace

std::string Join::Sql() const {
  std::string sql = "LEFT JOIN " + TableSql(table_name) + " {{" + table_alias + "}}";
  if (!on.empty()) sql += " ON " + on;
  return sql;
}

bool MultiMatchSubquery::IsComplete() const {
  return !target_table_alias.empty() && !from_table_name.empty() && !from_table_alias.empty();
}

std::string MultiMatchSubquery::Build(Params& out) const {
  // An incomplete subquery becomes an expression that is false for every row, and `out` stays
  // untouched.
  if (!IsComplete()) return "0=1";
  std::string sql = "SELECT " + value_identifier + " as [[multiMatchValue]] FROM " + TableSql(from_table_name) +
                    " {{" + from_table_alias + "}}";
  for (const auto& join : joins) {
    sql += ' ';
    sql += join.Sql();
    AppendParams(out, join.params);
  }
  // Ties the subquery to the current outer row by id, so it yields only the values belonging to
  // that row.
  sql += " WHERE [[" + from_table_alias + ".id]] = [[" + target_table_alias + ".id]]";
  AppendParams(out, params);
  return sql;
}

void ListQuery::AddJoin(Join join) {
  // Must come before the moves below, which take the params out of `join`.
  Bind(join.params);
  for (auto& existing : joins) {
    if (existing.table_alias == join.table_alias) {
      // Replacing in place keeps the join order, so a later join can still refer to this alias.
      existing = std::move(join);
      return;
    }
  }
  joins.push_back(std::move(join));
}

void ListQuery::AndWhere(std::string condition, const Params& values) {
  // An empty condition adds no term, since "()" is not valid SQL, but its values are still bound.
  if (!condition.empty()) where.push_back(std::move(condition));
  Bind(values);
}

void ListQuery::Bind(const Params& values) { AppendParams(params, values); }

std::string ListQuery::Sql() const {
  // One buffer, written in place: no temporary texts.
  size_t size = 64 + table.size() + alias.size();
  for (const auto& column : columns) size += column.size() + 2;
  for (const auto& condition : where) size += condition.size() + 7;
  for (const auto& item : group_by) size += item.size() + 2;
  for (const auto& item : order_by) size += item.size() + 2;
  std::string sql;
  sql.reserve(size);
  sql += distinct ? "SELECT DISTINCT " : "SELECT ";
  if (columns.empty()) {
    sql += '*';
  } else {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += columns[i];
    }
  }
  if (!table.empty()) {
    sql += " FROM ";
    AppendTableSql(sql, table);
    if (!alias.empty()) {
      sql += " {{";
      sql += alias;
      sql += "}}";
    }
  }
  for (const auto& join : joins) {
    sql += ' ';
    sql += join.Sql();
  }
  if (!where.empty()) {
    sql += " WHERE ";
    for (size_t i = 0; i < where.size(); ++i) {
      if (i > 0) sql += " AND ";
      // The parentheses keep an OR inside its own condition: "a=1 OR b=2" and "c=3" become "(a=1
      // OR b=2) AND (c=3)".
      sql += '(';
      sql += where[i];
      sql += ')';
    }
  }
  auto list = [&sql](std::string_view keyword, const std::vector<std::string>& items) {
    if (items.empty()) return;
    sql += keyword;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += items[i];
    }
  };
  list(" GROUP BY ", group_by);
  list(" ORDER BY ", order_by);
  auto number = [&sql](int64_t value) {
    // An int64_t needs at most 20 characters with its sign, so the conversion cannot run out of
    // room.
    char digits[24];
    sql.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  // SQLite takes OFFSET only after a LIMIT, so an offset alone writes "LIMIT -1", which means no
  // limit.
  if (limit >= 0 || offset > 0) {
    sql += " LIMIT ";
    number(limit);
  }
  if (offset > 0) {
    sql += " OFFSET ";
    number(offset);
  }
  return sql;
}

}  // namespace orvell::filter
