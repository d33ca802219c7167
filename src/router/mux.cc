/*
 * Finds the route pattern that fits a request's method and path. Mux::Add turns text into segments
 * with PathPattern::Parse and stores them in `entries_`. Mux::Find redirects unclean paths, splits
 * the others into decoded segments and has Best scan the entries for the most specific match. If
 * that is missing or just a wider subtree, Find tries the path with a trailing slash before it
 * settles the outcome. Routes must be added before they can be found, and lookups change no entry.
 */
#include "router/mux.h"

#include <fmt/format.h>

#include <algorithm>

#include <boost/container/small_vector.hpp>

namespace orvell::router {
namespace {

using Kind = PathPattern::Kind;

// A higher rank is more specific. CompareSpecificity subtracts these numbers, so their order
// matters and not their size.
int Rank(Kind kind) {
  switch (kind) {
    case Kind::kLiteral:
    case Kind::kEnd: return 3;
    case Kind::kWildcard: return 2;
    case Kind::kRest: return 1;
  }
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes but leaves '+' alone, since it stands for a space in queries and not in
// paths.
Result<std::string> Unescape(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);  // nearly every segment
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return Fail(fmt::format("invalid URL escape {:?}", text.substr(i)));
    int high = HexValue(text[i + 1]);
    int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return Fail(fmt::format("invalid URL escape {:?}", text.substr(i, 3)));
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Whether `pattern` matches `segments`; the wildcards' values go to `values`
// when it is given (only the chosen pattern's are wanted, so the others cost
// no copy).
bool MatchPattern(const PathPattern& pattern, std::span<const std::string_view> segments, PathValues* values) {
  // Values gather here first, so a failed match leaves `*values` untouched.
  PathValues found;
  if (values != nullptr) found.reserve(pattern.segments.size());
  size_t index = 0;
  for (const auto& segment : pattern.segments) {
    switch (segment.kind) {
      case Kind::kRest: {
        // At least one segment must remain, though it may be empty: "/files/" splits into "files"
        // and "" and matches the pattern "/files/", while "/files" has nothing left for the rest.
        if (index >= segments.size()) return false;
        // The rest segment made by a trailing slash has no name, so it records no value.
        if (values != nullptr && !segment.text.empty()) {
          std::string rest;
          for (size_t i = index; i < segments.size(); ++i) {
            if (i > index) rest += '/';
            rest += segments[i];
          }
          found.emplace_back(segment.text, std::move(rest));
        }
        index = segments.size();
        break;
      }
      case Kind::kEnd:
        // Takes exactly one empty last segment: "/a/{$}" matches "/a/" but neither "/a" nor
        // "/a/b".
        if (index + 1 != segments.size() || !segments[index].empty()) return false;
        index = segments.size();
        break;
      case Kind::kLiteral:
        if (index >= segments.size() || segments[index] != segment.text) return false;
        ++index;
        break;
      case Kind::kWildcard:
        if (index >= segments.size()) return false;
        if (values != nullptr) found.emplace_back(segment.text, std::string(segments[index]));
        ++index;
        break;
    }
  }
  // Segments left over mean that the path is longer than the pattern.
  if (index != segments.size()) return false;
  if (values != nullptr) *values = std::move(found);
  return true;
}

// Whether the pattern matched the path exactly (not as a subtree prefix
// reaching further than its own literal part).
bool ExactMatch(const PathPattern& pattern, std::span<const std::string_view> segments) {
  // Without a rest segment a match covers the whole path. With one, the pattern "/files/" fits
  // "/files/" exactly, but "/files/a" just as a subtree, because its last segment is not empty.
  if (pattern.segments.empty() || pattern.segments.back().kind != Kind::kRest) return true;
  // A rest wildcard matches exactly when it matched nothing.
  return segments.size() == pattern.segments.size() && segments.back().empty();
}

// -1 rules the pattern out, 0 is a pattern for any method, 1 is GET answering HEAD, and 2 is the
// same method.
int MethodRank(std::string_view pattern_method, std::string_view method) {
  if (pattern_method.empty()) return 0;
  if (pattern_method == method) return 2;
  if (method == "HEAD" && pattern_method == "GET") return 1;
  return -1;
}

// > 0 when `a` is more specific than `b`, < 0 when less, 0 when equal.
int CompareSpecificity(const PathPattern& a, const PathPattern& b) {
  // The first position with different ranks decides: "/a/{x}" against "/{y}/b" gives 3 - 2 = 1, so
  // the first is more specific whatever follows. If the shared positions tie, the longer pattern
  // wins.
  size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    int diff = Rank(a.segments[i].kind) - Rank(b.segments[i].kind);
    if (diff != 0) return diff;
  }
  return static_cast<int>(a.segments.size()) - static_cast<int>(b.segments.size());
}

// Wildcard names do not count, so "/u/{id}" and "/u/{name}" are the same pattern. Methods do, so
// "GET /u/{id}" may stand beside "/u/{id}".
bool SamePattern(const PathPattern& a, const PathPattern& b) {
  if (a.method != b.method || a.segments.size() != b.segments.size()) return false;
  for (size_t i = 0; i < a.segments.size(); ++i) {
    const auto& x = a.segments[i];
    const auto& y = b.segments[i];
    if (x.kind != y.kind) return false;
    if (x.kind == Kind::kLiteral && x.text != y.text) return false;
  }
  return true;
}

// Bytes from 0x80 up are allowed so that UTF-8 names work; a digit may not come first.
bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              static_cast<unsigned char>(c) >= 0x80;
    if (!ok) return false;
  }
  return !(name[0] >= '0' && name[0] <= '9');
}

}  // namespace

Result<PathPattern> PathPattern::Parse(std::string_view text) {
  auto fail = [&](std::string_view cause) { return Fail(fmt::format("parse pattern {:?}: {}", text, cause)); };
  PathPattern pattern;
  pattern.text = std::string(text);
  std::string_view rest = text;
  if (size_t space = rest.find_first_of(" \t"); space != std::string_view::npos) {
    pattern.method = std::string(rest.substr(0, space));
    rest = rest.substr(space);
    // With nothing but blanks after the method, find_first_not_of returns npos; the minimum then
    // empties `rest` and the check below fails.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  }
  if (rest.empty() || rest[0] != '/') return fail("path must begin with \"/\"");
  rest.remove_prefix(1);
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // A trailing slash becomes an unnamed rest segment, so "/tree/" covers everything below it and
    // "/" covers every path.
    if (part.empty() && last) {
      pattern.segments.push_back({Kind::kRest, ""});
      break;
    }
    if (part.front() == '{') {
      if (part.back() != '}') return fail("bad wildcard segment (must end with '}')");
      std::string_view name = part.substr(1, part.size() - 2);
      if (name == "$") {
        if (!last) return fail("{$} not at end");
        pattern.segments.push_back({Kind::kEnd, ""});
        break;
      }
      // Needs a name before the dots: "{...}" is not taken as a rest wildcard and fails the name
      // check.
      bool multi = name.size() > 3 && name.substr(name.size() - 3) == "...";
      if (multi) name.remove_suffix(3);
      if (!IsValidName(name)) return fail(fmt::format("bad wildcard name {:?}", name));
      for (const auto& existing : pattern.segments) {
        if ((existing.kind == Kind::kWildcard || existing.kind == Kind::kRest) && existing.text == name) {
          return fail(fmt::format("duplicate wildcard name {:?}", name));
        }
      }
      if (multi && !last) return fail("{...} wildcard not at end");
      pattern.segments.push_back({multi ? Kind::kRest : Kind::kWildcard, std::string(name)});
    } else {
      if (part.find_first_of("{}") != std::string_view::npos) return fail("bad wildcard segment (must be a whole segment)");
      // Decoding comes after the brace check and the split at '/', so "%7B" can spell a literal
      // brace and "a%2Fb" stays one segment.
      auto literal = Unescape(part);
      if (!literal) return fail(literal.error().message());
      pattern.segments.push_back({Kind::kLiteral, std::move(*literal)});
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  return pattern;
}

// Splits before decoding, so "/a%2Fb/c" gives "a/b" and "c". A trailing slash gives an empty last
// segment: "/a/" becomes "a" and "".
Result<std::vector<std::string>> SplitPath(std::string_view raw_path) {
  if (raw_path.empty() || raw_path[0] != '/') return Fail("path must begin with \"/\"");
  std::vector<std::string> segments;
  segments.reserve(8);  // enough for every route's path: one allocation
  std::string_view rest = raw_path.substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    auto segment = Unescape(rest.substr(0, slash));
    if (!segment) return Fail(segment.error());
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return segments;
}

namespace {

// True exactly when CleanPath would return `path` unchanged; checking costs
// no allocation, and nearly every request's path is already clean.
bool IsCleanPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // A clean path has no empty, "." or ".." segment, except an empty last one
  // (a trailing slash).
  for (size_t start = 1; start < path.size();) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    // After a trailing slash `start` equals the size and the loop ends, so the empty last segment
    // is not rejected.
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (IsCleanPath(path)) return std::string(path);
  // Each ".." drops the part before it and is ignored at the root: "/a/../b//c/" becomes "/b/c/".
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string clean = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean += parts[i];
  }
  // A final "." or ".." names a folder, so it keeps a slash: "/a/b/.." becomes "/a/".
  bool trailing = !path.empty() && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
  if (trailing && clean != "/") clean += '/';
  return clean;
}

Result<void> Mux::Add(std::string_view text, size_t id) {
  auto pattern = PathPattern::Parse(text);
  if (!pattern) return Fail(pattern.error());
  // Refuses equal patterns but not overlapping ones: "/{x}/b" and "/a/{y}" may both be added, and
  // CompareSpecificity chooses between them.
  for (const auto& entry : entries_) {
    if (SamePattern(entry.pattern, *pattern)) {
      return Fail(fmt::format("pattern {:?} conflicts with pattern {:?}", text, entry.pattern.text));
    }
  }
  // Every kind but the rest takes exactly one segment, so Best can skip such a pattern by
  // comparing lengths.
  bool fixed_length = std::none_of(pattern->segments.begin(), pattern->segments.end(),
                                   [](const auto& segment) { return segment.kind == Kind::kRest; });
  entries_.push_back({std::move(*pattern), id, fixed_length});
  return {};
}

long Mux::Best(std::string_view method, std::span<const std::string_view> segments, PathValues* values) const {
  long best = -1;
  int best_method = -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const auto& pattern = entries_[i].pattern;
    if (entries_[i].fixed_length && pattern.segments.size() != segments.size()) continue;
    int method_rank = MethodRank(pattern.method, method);
    if (method_rank < 0) continue;
    if (!MatchPattern(pattern, segments, nullptr)) continue;
    bool better = best < 0;
    if (!better) {
      int order = CompareSpecificity(pattern, entries_[best].pattern);
      // The path outweighs the method: for GET, "/a/b" without a method beats "GET /a/{x}". On a
      // full tie the entry added earlier stays.
      better = order > 0 || (order == 0 && method_rank > best_method);
    }
    if (better) {
      best = static_cast<long>(i);
      best_method = method_rank;
    }
  }
  // The winner is matched a second time to copy its values; it has matched these segments before,
  // so the result needs no check.
  if (best >= 0 && values != nullptr) MatchPattern(entries_[best].pattern, segments, values);
  return best;
}

Mux::Match Mux::Find(std::string_view method, std::string_view raw_path) const {
  Match match;
  if (method != "CONNECT") {
    if (!IsCleanPath(raw_path)) {
      match.outcome = Match::Outcome::kRedirect;
      // Built from the raw path, so its escapes stay encoded in the redirect.
      match.location = CleanPath(raw_path);
      return match;
    }
  }
  // The segments are views into the raw path, or into its decoded
  // segments when it holds escapes.
  std::vector<std::string> decoded;
  // `decoded` is declared outside the branches because these views may point into its strings
  // until the function returns.
  boost::container::small_vector<std::string_view, 8> segments;
  // A CONNECT path skips the check above and may lack the leading slash; SplitPath then rejects it
  // as invalid.
  if (raw_path.find('%') == std::string_view::npos && raw_path.starts_with('/')) {
    for (size_t start = 1;;) {
      size_t slash = raw_path.find('/', start);
      segments.push_back(raw_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  } else {
    auto split = SplitPath(raw_path);
    if (!split) {
      match.outcome = Match::Outcome::kInvalidPath;
      return match;
    }
    decoded = std::move(*split);
    segments.assign(decoded.begin(), decoded.end());
  }
  long best = Best(method, segments, &match.values);
  // With patterns "/" and "/tree/", the path "/tree" first matches "/" as a subtree. The retry
  // with an empty last segment matches "/tree/" exactly, so the client is redirected there.
  if ((best < 0 || !ExactMatch(entries_[best].pattern, segments)) && !raw_path.ends_with('/')) {
    // "/tree" is served by "/tree/" when only the subtree pattern exists.
    auto with_slash = segments;
    with_slash.emplace_back();
    long other = Best(method, with_slash, nullptr);
    // Requiring an exact match keeps a wider subtree such as "/" from causing a redirect for every
    // path.
    if (other >= 0 && ExactMatch(entries_[other].pattern, with_slash)) {
      match.outcome = Match::Outcome::kRedirect;
      match.location = std::string(raw_path) + "/";
      // The first Best call may have filled these from the wider pattern.
      match.values.clear();
      return match;
    }
  }
  // With no match the result goes back as it was constructed, with no id or values set here.
  if (best < 0) return match;
  match.outcome = Match::Outcome::kFound;
  match.id = entries_[best].id;
  return match;
}

}  // namespace orvell::router
