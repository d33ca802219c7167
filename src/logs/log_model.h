#pragma once

#include <cstdint>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "db/model.h"
#include "types/date_time.h"
#include "types/json_collections.h"

namespace orvell {

// A stored log entry: one row of "_logs" in auxiliary.db.
class Log : public BaseModel {
 public:
  DateTime created;
  JsonMap<boost::json::value> data;
  std::string message;
  int64_t level = 0;

  std::string_view TableName() const override { return "_logs"; }
  Result<ColumnMap> DbExport(DbApp& app) const override;
  Result<void> ScanRow(const RowView& row) override;

  // {"id", "created", "data", "message", "level"} in this order.
  boost::json::object ToJson() const;
};

// The number of entries stored within one hour.
struct LogsStatsItem {
  DateTime date;
  int64_t total = 0;

  // {"date", "total"}
  boost::json::object ToJson() const;
};

}  // namespace orvell
