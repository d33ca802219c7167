// libFuzzer target for the CREATE INDEX parser and builder: arbitrary
// statements are parsed, valid indexes rebuilt and parsed again, and the
// single-column unique index lookup runs over them. The parser follows a
// loose pattern (the column list runs to the statement's last ")"), so a
// rebuilt statement need not parse back to the same index; the target looks
// for crashes, memory errors and undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "dbutils/index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string statement(reinterpret_cast<const char*>(data), size);
  orvell::dbutils::Index index = orvell::dbutils::ParseIndex(statement);
  boost::json::value json = orvell::dbutils::IndexToJson(index);
  (void)json;
  if (!index.IsValid()) return 0;
  std::string rebuilt = index.Build();
  if (rebuilt.empty()) std::abort();
  orvell::dbutils::Index again = orvell::dbutils::ParseIndex(rebuilt);
  (void)again.Build();
  std::vector<std::string> statements{statement, rebuilt};
  for (const auto& column : index.columns) (void)orvell::dbutils::FindSingleColumnUniqueIndex(statements, column.name);
  return 0;
}
