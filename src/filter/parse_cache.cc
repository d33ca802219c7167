/*
 * Returns parsed filters as shared immutable groups, so a hit costs no copy and callers may keep
 * them.
 */
#include "filter/parse_cache.h"

#include <utility>

#include "filter/parser.h"

namespace orvell::filter {

Result<std::shared_ptr<const ExprGroups>> ParseCache::Parse(std::string_view text, int limit) {
  std::string key;
  key.reserve(text.size() + 8);
  // The limit only separates entries, as in "a=1/200"; the parser never receives it.
  key.append(text).append("/").append(std::to_string(limit));
  if (auto [cached, found] = entries_.GetOk(key); found) return cached;
  auto parsed = filter::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto groups = std::make_shared<const ExprGroups>(std::move(*parsed));
  entries_.SetIfLessThanLimit(std::move(key), groups, kMaxEntries);
  return groups;
}

}  // namespace orvell::filter
