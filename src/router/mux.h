#pragma once

#include <string>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvell::router {

// One parsed route pattern: "[METHOD ]/path" where a "{name}" segment matches
// one path segment, a final "{name...}" the rest of the path, a final "{$}"
// the end of a path that ends in "/", and a trailing "/" the whole subtree.
struct PathPattern {
  enum class Kind { kLiteral, kWildcard, kRest, kEnd };
  struct Segment {
    Kind kind;
    std::string text;  // the literal, or the wildcard's name (empty for a trailing "/")
  };

  std::string method;  // empty: any method
  std::vector<Segment> segments;
  std::string text;    // the pattern as given

  static Result<PathPattern> Parse(std::string_view pattern);
};

using PathValues = std::vector<std::pair<std::string, std::string>>;

// Splits a request path (beginning with "/") into its percent-decoded
// segments; fails on an invalid escape.
Result<std::vector<std::string>> SplitPath(std::string_view raw_path);

// Matches requests against registered patterns; the most specific pattern
// wins: segment by segment a literal (or "{$}") beats "{name}", which beats a
// rest-of-path wildcard; on equal paths a pattern for the request's method
// beats GET-serving-HEAD, which beats any-method.
class Mux {
 public:
  // Fails when an equal pattern (same method, same segments) exists.
  Result<void> Add(std::string_view pattern, size_t id);

  struct Match {
    enum class Outcome { kFound, kRedirect, kNotFound, kInvalidPath } outcome = Outcome::kNotFound;
    size_t id = 0;
    PathValues values;
    std::string location;  // for kRedirect: the path to redirect to (without query)
  };

  // `raw_path` is the escaped path of the request target.
  Match Find(std::string_view method, std::string_view raw_path) const;

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    PathPattern pattern;
    size_t id;
    // Without a rest segment a pattern matches only paths of as many
    // segments as it has: checked before matching.
    bool fixed_length;
  };
  // Index into entries_ of the best match for already split segments, or -1.
  long Best(std::string_view method, std::span<const std::string_view> segments, PathValues* values) const;

  std::vector<Entry> entries_;
};

// The cleaned form of a URL path: "." and ".." resolved, repeated slashes
// collapsed, a trailing slash kept.
std::string CleanPath(std::string_view path);

}  // namespace orvell::router
