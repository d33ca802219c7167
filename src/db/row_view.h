#pragma once

#include <cstdint>
#include <string_view>

#include "types/db_value.h"

struct sqlite3_stmt;

namespace orvell {

// The current row of a running statement; valid only inside the row callback
// that received it. Texts and blobs point into the statement's buffers.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int ColumnCount() const;
  std::string_view ColumnName(int column) const;
  // The index of the column named `name`, or -1.
  int Find(std::string_view name) const;

  bool IsNull(int column) const;
  bool IsText(int column) const;
  int64_t Int(int column) const;
  double Double(int column) const;
  std::string_view Text(int column) const;
  std::string_view Bytes(int column) const;
  DbValue Value(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace orvell
