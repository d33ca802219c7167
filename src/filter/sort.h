#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "filter/field_resolver.h"

namespace orvell::filter {

inline constexpr std::string_view kSortAsc = "ASC";
inline constexpr std::string_view kSortDesc = "DESC";

struct SortField {
  std::string name;
  std::string direction;  // "ASC" or "DESC"

  bool operator==(const SortField&) const = default;
};

// "-created,+title,id" -> created DESC, title ASC, id ASC. Parts are split on
// "," and trimmed; an empty part gives a field with an empty name, which no
// resolver accepts.
std::vector<SortField> ParseSortFromString(std::string_view text);

// The ORDER BY term of one sort field: "@random" orders randomly, "@rowid"
// by the row id, anything else through the resolver, which must give a
// parameter-free expression.
Result<std::string> BuildSortExpr(const SortField& field, FieldResolver& resolver);

// The same, except that a multi-valued field whose subquery binds values
// (such as the list rule of a joined collection that reads the requester)
// is accepted: those values are appended to `params`.
Result<std::string> BuildSortExpr(const SortField& field, FieldResolver& resolver, Params& params);

}  // namespace orvell::filter
