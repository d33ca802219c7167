#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvell::router {

// A parsed "type/subtype; name=value; name=\"quoted\"" header value: the type
// lower-cased, parameter names lower-cased, values unquoted.
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;

  std::string_view Param(std::string_view name) const;
};

// Returns false when the value cannot be parsed.
bool ParseMediaType(std::string_view value, MediaType& out);

std::string ToLower(std::string_view text);

}  // namespace orvell::router
