#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "collections/field.h"
#include "collections/field_value.h"
#include "validation/errors.h"

// Small conversions and checks shared by the field types.
namespace orvell::collections::field_helpers {

// The text held by `value`, or "" for any other alternative.
std::string TextOf(const FieldValue& value);
// The date held by `value`; texts are parsed; anything else is the zero date.
DateTime DateOf(const FieldValue& value);

// The unique string list conversion of a raw input: lists as they are, a text
// as a JSON array of strings when it holds "[" and parses as one (else one
// entry, none when empty), other values through their lenient text; empty
// entries and duplicates are dropped, first occurrences kept in order.
std::vector<std::string> UniqueStrings(const boost::json::value& raw);
// The same for an in-memory value (a list, a text, or nothing).
std::vector<std::string> UniqueStrings(const FieldValue& value);
// A list field's in-memory value: the list when `multiple`, else its last
// entry ("" for an empty list).
FieldValue ListValue(std::vector<std::string> values, bool multiple);
// A list field's column value: a JSON array text when `multiple`, else text.
DbValue ListDbValue(const FieldValue& value, bool multiple);
// The setters of a list field: `name` sets, "+name" prepends, "name+"
// appends and "name-" removes; each result is normalised like a plain set.
Field::Setter ListSetter(std::string_view key, const std::string& name, bool multiple);

// A raw JSON input as a database value (objects and arrays as JSON text).
DbValue ToDbValue(const boost::json::value& raw);

// A size-like setting: zero passes; otherwise within [min, 2^53 - 1].
void CheckSizeSetting(validation::Errors& errors, const char* key, int64_t value, int64_t min = 0);

// Each entry must be a valid domain name; errors nested by position.
validation::Errors CheckDomains(const std::vector<std::string>& domains);
// The settings checks shared by email and url: the two domain lists exclude
// each other and hold valid domain names.
void CheckDomainLists(validation::Errors& errors, const std::vector<std::string>& except_domains,
                      const std::vector<std::string>& only_domains);
// Whether `domain` passes the two lists.
bool DomainAllowed(std::string_view domain, const std::vector<std::string>& except_domains,
                   const std::vector<std::string>& only_domains);

}  // namespace orvell::collections::field_helpers
