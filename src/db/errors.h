#pragma once

#include <string_view>

#include "base/error.h"

namespace orvell {

// The failure of a query that expected a row and found none.
inline constexpr std::string_view kNoRowsMessage = "sql: no rows in result set";

inline Error NoRowsError() { return Error(std::string(kNoRowsMessage)); }
inline bool IsNoRows(const Error& error) { return error.message() == kNoRowsMessage; }

// Whether the failure is a lock conflict worth retrying.
inline bool IsLockError(const Error& error) {
  return error.message().find("database is locked") != std::string::npos ||
         error.message().find("table is locked") != std::string::npos;
}

}  // namespace orvell
