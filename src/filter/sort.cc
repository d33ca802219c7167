#include "filter/sort.h"

#include <fmt/format.h>

#include "base/text_quote.h"

namespace orvell::filter {

namespace {

std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool IsNullIdentifier(std::string_view identifier) {
  if (identifier.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = identifier[i] >= 'A' && identifier[i] <= 'Z' ? static_cast<char>(identifier[i] + 32) : identifier[i];
    if (c != "null"[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<SortField> ParseSortFromString(std::string_view text) {
  std::vector<SortField> fields;
  while (true) {
    size_t comma = text.find(',');
    std::string_view part = Trim(text.substr(0, comma));
    if (!part.empty() && part.front() == '-') {
      fields.push_back(SortField{std::string(part.substr(1)), std::string(kSortDesc)});
    } else {
      if (!part.empty() && part.front() == '+') part.remove_prefix(1);
      fields.push_back(SortField{std::string(part), std::string(kSortAsc)});
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return fields;
}

Result<std::string> BuildSortExpr(const SortField& field, FieldResolver& resolver) {
  Params params;
  auto term = BuildSortExpr(field, resolver, params);
  if (term && !params.empty()) return Fail(fmt::format("invalid sort field {}", Quote(field.name)));
  return term;
}

Result<std::string> BuildSortExpr(const SortField& field, FieldResolver& resolver, Params& params) {
  // The direction is written into SQL: only the two known words pass.
  std::string_view direction = field.direction == kSortDesc ? kSortDesc : kSortAsc;
  if (field.name == "@random") return std::string("RANDOM()");
  if (field.name == "@rowid") return fmt::format("[[_rowid_]] {}", direction);
  auto resolved = resolver.Resolve(field.name);
  // A multi-valued field is ordered by its subquery, not by its identifier.
  if (!resolved || !resolved->params.empty() ||
      (!resolved->multi_match && (resolved->identifier.empty() || IsNullIdentifier(resolved->identifier)))) {
    return Fail(fmt::format("invalid sort field {}", Quote(field.name)));
  }
  std::string value = resolved->identifier;
  if (resolved->multi_match) {
    // Several values per row: the smallest for ascending order, the largest
    // for descending, read by a subquery rather than a join that would
    // repeat the row.
    Params sub_params;
    std::string sub = resolved->multi_match->Build(sub_params);
    if (!resolved->multi_match->IsComplete()) return Fail(fmt::format("invalid sort field {}", Quote(field.name)));
    for (auto& param : sub_params) params.push_back(std::move(param));
    value = fmt::format("(SELECT {}([[__sort.multiMatchValue]]) FROM ({}) {{{{__sort}}}})",
                        direction == kSortDesc ? "MAX" : "MIN", sub);
  }
  if (resolved->after_build) {
    // A value that filters may only match under a condition (an email its
    // owner keeps hidden) orders as absent where that condition fails.
    value = fmt::format("(CASE WHEN {} THEN {} END)", resolved->after_build("1=1"), value);
  }
  return fmt::format("{} {}", value, direction);
}

}  // namespace orvell::filter
