#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"

namespace orvell::resolver {

// The value at `path` inside `root`: objects by key, arrays by decimal
// index; a text met on the way is decoded as JSON first. Fails when a key
// or index is missing or a value cannot be descended into.
Result<boost::json::value> LookupStaticValue(const boost::json::object& root, const std::vector<std::string>& path);

// The whole text as a floating-point number.
bool ParseFloat(std::string_view text, double& out);

}  // namespace orvell::resolver
