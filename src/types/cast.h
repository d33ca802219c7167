#pragma once

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "types/db_value.h"

namespace orvell {

// Lenient conversions for loosely typed input (request values, column values,
// script values). None of them fails: what cannot be converted gives the zero
// value of the target.

// Texts as they are, integers in decimal, floating-point numbers in shortest
// plain form, booleans as "true"/"false", bytes as text, null as "".
std::string ToText(const boost::json::value& value);
std::string ToText(const DbValue& value);

// Numbers as they are, numeric texts parsed (an invalid text gives 0),
// booleans 1 or 0.
double ToNumber(const boost::json::value& value);
double ToNumber(const DbValue& value);
double ToNumber(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" are true; non-zero numbers are true;
// everything else is false.
bool ToBool(const boost::json::value& value);
bool ToBool(const DbValue& value);
bool ToBool(std::string_view text);

}  // namespace orvell
