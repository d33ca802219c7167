#pragma once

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
};

}  // namespace orvell::filter
