#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "filter/list_query.h"
#include "filter/resolver_result.h"

namespace orvell::filter {

// Turns the identifiers of a filter or sort into SQL. Only a resolver
// decides which identifiers exist and what SQL they stand for; the filter
// builder never writes client text into SQL itself.
class FieldResolver {
 public:
  virtual ~FieldResolver() = default;

  // The SQL of one identifier, or an error when it is not allowed or unknown.
  virtual Result<ResolverResult> Resolve(std::string_view field) = 0;

  // Called once after every identifier of a query was resolved: adds the
  // joins (and the like) those identifiers need.
  virtual Result<void> UpdateQuery(ListQuery& query) = 0;

  // The seed of the generated names of the next expression built through
  // this resolver, or none to let the builder draw one. A resolver serves
  // one query, so seeds it hands out only need to differ from each other;
  // repeating them in every request gives every request of the same shape
  // the same SQL text, which the connections' statement caches then reuse.
  virtual std::optional<uint64_t> NextBuildSeed() { return std::nullopt; }
};

}  // namespace orvell::filter
