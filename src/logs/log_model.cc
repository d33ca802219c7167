#include "logs/log_model.h"

#include "base/text_quote.h"
#include "types/json_text.h"

namespace orvell {
namespace {

// The text of data.ToDbValue(), written straight from the entries, which a
// map already holds in ascending key order, instead of through a copied JSON
// object: every stored request log passes here.
std::string DataText(const JsonMap<boost::json::value>& data) {
  std::string out;
  out.reserve(512);
  out += '{';
  for (const auto& [key, value] : data.entries) {
    if (out.size() > 1) out += ',';
    AppendJsonQuoted(out, key);
    out += ':';
    AppendJson(out, value);
  }
  out += '}';
  return out;
}

}  // namespace

Result<ColumnMap> Log::DbExport(DbApp&) const {
  ColumnMap columns;
  columns.reserve(5);
  columns.emplace_back("id", id());
  columns.emplace_back("created", created.ToDbValue());
  columns.emplace_back("data", DataText(data));
  columns.emplace_back("message", message);
  columns.emplace_back("level", level);
  return columns;
}

Result<void> Log::ScanRow(const RowView& row) {
  // Read into a copy so a malformed row leaves this model as it was.
  Log scanned = *this;
  for (int column = 0; column < row.ColumnCount(); ++column) {
    std::string_view name = row.ColumnName(column);
    if (name == "id") {
      scanned.set_id(std::string(row.Text(column)));
    } else if (name == "created") {
      scanned.created = DateTime::Scan(row.Value(column));
    } else if (name == "data") {
      if (auto read = scanned.data.Scan(row.Value(column)); !read) return Fail(read.error().Wrap("scan log data"));
    } else if (name == "message") {
      scanned.message = std::string(row.Text(column));
    } else if (name == "level") {
      scanned.level = row.Int(column);
    }
  }
  *this = std::move(scanned);
  return {};
}

boost::json::object Log::ToJson() const {
  boost::json::object out;
  out["id"] = id();
  out["created"] = created.String();
  boost::json::object map;
  for (const auto& [key, value] : data.entries) map[key] = value;
  out["data"] = std::move(map);
  out["message"] = message;
  out["level"] = level;
  return out;
}

boost::json::object LogsStatsItem::ToJson() const {
  boost::json::object out;
  out["date"] = date.String();
  out["total"] = total;
  return out;
}

}  // namespace orvell
