#pragma once

#include <string>
#include <utility>
#include <vector>

#include "types/db_value.h"

namespace orvell {

// One bound value of a query, named as in "{:name}".
struct Param {
  std::string name;
  DbValue value;
};
using Params = std::vector<Param>;

// Column name and value pairs of an insert or update, in column order.
using ColumnMap = std::vector<std::pair<std::string, DbValue>>;

}  // namespace orvell
