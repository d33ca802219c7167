#include "filter/simple_resolver.h"

#include <fmt/format.h>

#include "base/text_quote.h"
#include "tools/names.h"

namespace orvell::filter {

namespace {

bool IsInteger(std::string_view part) {
  if (part.empty()) return false;
  size_t start = part.front() == '-' ? 1 : 0;
  if (start == part.size()) return false;
  for (size_t i = start; i < part.size(); ++i) {
    if (part[i] < '0' || part[i] > '9') return false;
  }
  return true;
}

}  // namespace

Result<ResolverResult> SimpleFieldResolver::Resolve(std::string_view field) {
  if (!ExistInSliceWithRegex(field, allowed_fields_, patterns_)) {
    return Fail(fmt::format("failed to resolve field {}", Quote(field)));
  }
  ResolverResult result;
  size_t dot = field.find('.');
  if (dot == std::string_view::npos) {
    result.identifier = "[[" + Columnify(field) + "]]";
    return result;
  }
  // The path sits inside an SQL text literal: every part is reduced to the
  // characters of a column name, so no quote can end the literal early.
  std::string path = "$";
  std::string_view rest = field.substr(dot + 1);
  while (true) {
    size_t next = rest.find('.');
    std::string part = Columnify(rest.substr(0, next));
    if (IsInteger(part)) {
      path += "[" + part + "]";
    } else {
      path += "." + part;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  result.identifier = fmt::format("JSON_EXTRACT([[{}]], '{}')", Columnify(field.substr(0, dot)), path);
  result.null_fallback = NullFallback::kDisabled;
  return result;
}

}  // namespace orvell::filter
