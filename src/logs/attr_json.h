#pragma once

#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.h"
#include "logs/value.h"
#include "types/json_collections.h"

namespace orvell::logs {

// Attributes as one map, in order: a later attribute replaces an earlier one
// with the same key. Lazy values are resolved first; an attribute with an
// empty key and no value is skipped; a group becomes a nested map under its
// key (skipped when it has no members or all of them resolve to nothing);
// everything else is stored after NormalizeLogAttrValue.
JsonMap<boost::json::value>::Entries ResolveAttrs(const std::vector<Attr>& attrs);

// The storable form of a value: validation error maps and maps of values
// become objects (their errors through SerializeLogError); an error that
// carries a validation error map becomes {"data": <field messages>, "raw":
// <the whole error>}, any other error its message; plain values stay.
boost::json::value NormalizeLogAttrValue(const Value& value);

// An error as stored: a validation error map (not wrapped in context) in its
// JSON form of field messages, any other error as its message text.
boost::json::value SerializeLogError(const Error& error);

// The field -> message map of a validation error map (nested maps nested).
boost::json::object ValidationMessages(const validation::Errors& errors);

}  // namespace orvell::logs
