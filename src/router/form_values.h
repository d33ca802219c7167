#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvell::router {

// Decoded name/value pairs in the order they were sent (a name may repeat).
using FormValues = std::vector<std::pair<std::string, std::string>>;

// Parses "a=1&b=x+y&c=%2F" ('+' is a space). Pairs with a bad escape or a
// ';' are skipped; the first such problem is reported in `error` when given.
FormValues ParseQuery(std::string_view raw, std::string* error = nullptr);

// Decodes one query component ('+' is a space); fails on a bad escape.
Result<std::string> QueryUnescape(std::string_view text);

// The first value of `name`, or an empty view.
std::string_view FirstValue(const FormValues& values, std::string_view name);

// "true"/"false" become booleans; a text of digits, "-" and "." that parses
// as a number and prints back to exactly the same text becomes a number;
// everything else stays text ("1.0" and "007" stay text).
boost::json::value InferValue(std::string_view text);

// Stores the values into `dst`: one value as an inferred scalar, several as a
// list of them; then every "@jsonPayload" value is JSON-decoded (it must be an
// object) and its members override the plain ones.
Result<void> UnmarshalForm(const FormValues& values, boost::json::object& dst);

}  // namespace orvell::router
