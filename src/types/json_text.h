#pragma once

#include <string>

#include <boost/json/fwd.hpp>

namespace orvell {

enum class JsonKeyOrder {
  kAsIs,    // objects keep their member order (fixed records such as a geo point)
  kSorted,  // object keys in ascending byte order at every depth (maps)
};

// The one JSON text form of the system: compact, numbers in shortest
// round-trip form (plain decimal between 1e-6 and 1e21, exponent form outside),
// strings escaped with <, > and & written as \u003c, \u003e and \u0026.
std::string WriteJson(const boost::json::value& value, JsonKeyOrder order = JsonKeyOrder::kSorted);
// The same, appended to `out`.
void AppendJson(std::string& out, const boost::json::value& value, JsonKeyOrder order = JsonKeyOrder::kSorted);

// Appends the shortest round-trip text of `number` as a JSON number would be
// written ("1", "0.1", "1e+21", "1e-7").
void AppendJsonNumber(std::string& out, double number);

// The shortest plain decimal text of `number` without any exponent ("1", "0.5",
// "100000000000000000000000"); used by the lenient conversion to text.
std::string FormatDecimal(double number);

}  // namespace orvell
