#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvell::realtime {

// The per-topic options of a subscription text: the "query" and "headers"
// members of the JSON object in its "options" query parameter, every value
// as text and header names in snake_case.
struct SubscriptionOptions {
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;

  // A canonical text of both maps, equal for equal options (kept from the
  // parse, since every broadcast asks for it).
  std::string Key() const;
  std::string key;
  // The value of query member `name`, "" when absent.
  std::string Query(std::string_view name) const;
};

// The options of `subscription`; missing, malformed or undecodable options
// (or an invalid URL) give empty maps.
SubscriptionOptions ParseSubscriptionOptions(std::string_view subscription);

}  // namespace orvell::realtime
