#pragma once

#include <boost/json/value.hpp>

#include <string_view>

#include "base/error.h"

namespace orvell::picker {

// Reduces `data` to the members named by `fields`, a comma-separated list of
// dot-separated member paths ("*" for every member of its level), each
// optionally followed by ":" and a modifier ("description:excerpt(100,true)").
//
// Lists of objects are reduced element by element; a list answer (an object
// with exactly "items", "page", "perPage", "totalItems" and "totalPages")
// has only its items reduced. A path that names a member keeps it whole even
// when deeper paths below it are given too. `data` itself is not changed; an
// empty list of fields returns it whole.
//
// Fails on a malformed list ("unbalanced parenthesis or quoted expression:
// ...") or modifier expression.
Result<boost::json::value> Pick(const boost::json::value& data, std::string_view fields);

}  // namespace orvell::picker
