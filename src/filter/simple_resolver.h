#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/field_resolver.h"
#include "tools/list.h"

namespace orvell::filter {

// A resolver over the plain columns of one table. A name is allowed when it
// equals an allowed entry or matches an entry written as "^...$" (a regular
// expression). "col" becomes [[col]]; "col.a.0.b" extracts the JSON path
// $.a[0].b from the column.
class SimpleFieldResolver final : public FieldResolver {
 public:
  // `patterns` caches the compiled regular expressions and must outlive the
  // resolver (one cache is shared by every request).
  SimpleFieldResolver(std::vector<std::string> allowed_fields, RegexCache& patterns)
      : allowed_fields_(std::move(allowed_fields)), patterns_(patterns) {}

  Result<ResolverResult> Resolve(std::string_view field) override;
  // Plain columns need no joins.
  Result<void> UpdateQuery(ListQuery&) override { return {}; }

 private:
  std::vector<std::string> allowed_fields_;
  RegexCache& patterns_;
};

}  // namespace orvell::filter
