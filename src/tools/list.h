#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "tools/store.h"

namespace re2 {
class RE2;
}

namespace orvell {

template <class T, class U>
bool ExistInSlice(const T& item, const std::vector<U>& list) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Compiled patterns shared by the callers of ExistInSliceWithRegex; holds at
// most 500 of them (beyond that a pattern is compiled for each use).
class RegexCache {
 public:
  RegexCache();
  ~RegexCache();
  // The compiled pattern, or null when it does not compile.
  std::shared_ptr<const re2::RE2> Get(const std::string& pattern);

 private:
  static constexpr size_t kLimit = 500;
  Store<std::string, std::shared_ptr<const re2::RE2>> patterns_;
};

// True when any entry of `list` matches `item`: an entry that starts with "^"
// and ends with "$" is a regular expression (entries that fail to compile are
// skipped), any other entry must equal the item.
bool ExistInSliceWithRegex(std::string_view item, const std::vector<std::string>& list, RegexCache& cache);

// The texts of `value` without empty entries and duplicates, first
// occurrences kept in order: a list gives its items as texts; a text is empty
// (no entries), a JSON array of strings when it holds "[" and parses as one,
// or else one entry; any other value is one entry of its lenient text.
std::vector<std::string> ToUniqueStringSlice(const boost::json::value& value);
std::vector<std::string> ToUniqueStringSlice(const std::vector<std::string>& values);

// The parts of `text` between commas, as they are ("a,,b" gives "a", "", "b";
// "" gives one empty part).
std::vector<std::string> SplitCommas(std::string_view text);

}  // namespace orvell
