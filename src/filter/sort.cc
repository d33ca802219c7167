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
  // The direction is written into SQL: only the two known words pass.
  std::string_view direction = field.direction == kSortDesc ? kSortDesc : kSortAsc;
  if (field.name == "@random") return std::string("RANDOM()");
  if (field.name == "@rowid") return fmt::format("[[_rowid_]] {}", direction);
  auto resolved = resolver.Resolve(field.name);
  if (!resolved || !resolved->params.empty() || resolved->identifier.empty() ||
      IsNullIdentifier(resolved->identifier)) {
    return Fail(fmt::format("invalid sort field {}", Quote(field.name)));
  }
  return fmt::format("{} {}", resolved->identifier, direction);
}

}  // namespace orvell::filter
