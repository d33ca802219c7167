/*
 * Helpers for lists of strings: matching an item against literal or regular expression entries,
 * reducing values to unique texts, and splitting at commas. Matching takes its compiled patterns
 * from a RegexCache given by the caller, and the JSON form of ToUniqueStringSlice collects texts
 * first and leaves filtering to the vector form.
 */
#include "tools/list.h"

#include <unordered_set>

#include <boost/json/value.hpp>
#include <re2/re2.h>

#include "types/cast.h"
#include "types/json_parse.h"

namespace orvell {

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;

std::shared_ptr<const re2::RE2> RegexCache::Get(const std::string& pattern) {
  if (auto [cached, ok] = patterns_.GetOk(pattern); ok) return cached;
  auto compiled = std::make_shared<const re2::RE2>(pattern, re2::RE2::Quiet);
  if (!compiled->ok()) return nullptr;
  // At the limit the pattern is still returned, just not kept. Patterns that fail to compile are
  // not stored either.
  patterns_.SetIfLessThanLimit(pattern, compiled, kLimit);
  return compiled;
}

bool ExistInSliceWithRegex(std::string_view item, const std::vector<std::string>& list, RegexCache& cache) {
  for (const auto& entry : list) {
    // The size test also protects front() and back(), which are undefined on an empty string.
    bool is_pattern = entry.size() >= 2 && entry.front() == '^' && entry.back() == '$';
    if (!is_pattern) {
      if (entry == item) return true;
      continue;
    }
    auto pattern = cache.Get(entry);
    // Anchoring is left to the entry's own "^" and "$": "^a|b$" accepts "axx", because "^" binds
    // only the first branch.
    if (pattern && re2::RE2::PartialMatch(re2::StringPiece(item.data(), item.size()), *pattern)) return true;
  }
  return false;
}

std::vector<std::string> ToUniqueStringSlice(const std::vector<std::string>& values) {
  std::vector<std::string> unique;
  // The views point into `values`, which outlives the set.
  std::unordered_set<std::string_view> seen;
  unique.reserve(values.size());
  for (const auto& value : values) {
    if (value.empty() || seen.contains(value)) continue;
    seen.insert(value);
    unique.push_back(value);
  }
  return unique;
}

std::vector<std::string> ToUniqueStringSlice(const boost::json::value& value) {
  std::vector<std::string> texts;
  if (value.is_null()) return texts;
  if (value.is_array()) {
    for (const auto& item : value.get_array()) texts.push_back(ToText(item));
  } else if (value.is_string()) {
    std::string_view text = value.get_string();
    if (text.empty()) return texts;
    bool decoded = false;
    if (text.find('[') != std::string_view::npos) {
      auto parsed = ParseJson(text);
      if (parsed && parsed->is_array() &&
          std::all_of(parsed->get_array().begin(), parsed->get_array().end(),
                      [](const auto& item) { return item.is_string(); })) {
        for (const auto& item : parsed->get_array()) texts.emplace_back(item.get_string());
        // Needed for "[]", which decodes to no entries and must not fall back to the literal text.
        // "[1,2]" does fall back, as its items are not strings.
        decoded = true;
      }
    }
    if (!decoded) texts.emplace_back(text);
  } else {
    texts.push_back(ToText(value));
  }
  return ToUniqueStringSlice(texts);
}

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" lets a trailing comma yield a last empty part: "a," gives "a" and "".
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    parts.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

}  // namespace orvell
