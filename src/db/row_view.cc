/*
 * Reads the columns of the row a SQLite statement stands on through the sqlite3_column_* calls.
 * Only Value copies data; the text and byte views point into SQLite's memory.
 */
#include "db/row_view.h"

#include <sqlite3.h>

namespace orvell {

int RowView::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string_view RowView::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

int RowView::Find(std::string_view name) const {
  int count = ColumnCount();
  for (int column = 0; column < count; ++column) {
    if (ColumnName(column) == name) return column;
  }
  return -1;
}

bool RowView::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

bool RowView::IsText(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_TEXT; }

int64_t RowView::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double RowView::Double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view RowView::Text(int column) const {
  // The text call has to come before sqlite3_column_bytes: it may convert the value to UTF-8, and
  // the byte count must be that of the converted text.
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view RowView::Bytes(int column) const {
  auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as empty
  // here; IsNull tells them apart.
  if (bytes == nullptr) return {};
  return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

DbValue RowView::Value(int column) const {
  // The type is read before an accessor runs, because a conversion can change what
  // sqlite3_column_type reports.
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Int(column);
    case SQLITE_FLOAT:
      return Double(column);
    case SQLITE_TEXT:
      return std::string(Text(column));
    case SQLITE_BLOB:
      return Blob{std::string(Bytes(column))};
    default:
      return nullptr;
  }
}

}  // namespace orvell
