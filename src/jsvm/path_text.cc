/*
 * Works on slash-separated paths purely as text. Clean does the main work: Join and Dir pass their
 * result through it, and Rel cleans both paths first so that it can compare them element by
 * element. Base, Ext and Split look only at the text around the last slash and do not clean. Match
 * checks the pattern's syntax itself before leaving the matching to fnmatch.
 */
#include "jsvm/path_text.h"

#include <fnmatch.h>

#include <algorithm>

namespace orvell::jsvm::path_text {

// Builds the result in `out`, which holds the cleaned form of what was read so far. For
// "a/../../b", "a" is added and cancelled, the second ".." has nothing to cancel and is kept, and
// the result is "../b".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // where ".." elements may no longer be cancelled
  if (rooted) {
    out = "/";
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // The branch above took a dot at the very end, so testing path[r + 1] stays in range.
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // Cuts the last element with its slash: "/a/b" becomes "/a". With "/a" the scan stops at
        // dotdot = 1, which keeps the root slash.
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Moves the barrier behind this "..", so that a following ".." is added to it instead of
        // cancelling it.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

std::string Join(const std::vector<std::string>& elements) {
  std::string joined;
  bool any = false;
  for (const auto& element : elements) {
    if (element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  // Tested apart because Clean would turn an empty text into ".".
  return any ? Clean(joined) : "";
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 0 && path.back() == '/') path.remove_suffix(1);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Only a path made of slashes alone is empty by now.
  return path.empty() ? "/" : std::string(path);
}

std::string Dir(std::string_view path) {
  auto slash = path.rfind('/');
  // Without a slash Clean gets an empty text and gives "."; "a/b" is cut to "a/" and cleaned to
  // "a".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  // Stops at a slash, so "a.b/c" has no extension; "x.tar.gz" gives ".gz".
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::pair<std::string, std::string> Split(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  while (true) {
    auto colon = list.find(':', start);
    // Empty entries are kept: "a::b" gives "a", "" and "b".
    out.emplace_back(list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

Result<std::string> Rel(std::string_view base_path, std::string_view target_path) {
  std::string base = Clean(base_path);
  std::string target = Clean(target_path);
  if (target == base) return std::string(".");
  // "." has no elements to climb out of, so it must not count as one below.
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool target_slashed = !target.empty() && target[0] == '/';
  auto cannot = [&] { return Fail("Rel: can't make " + target + " relative to " + base); };
  if (base_slashed != target_slashed) return cannot();
  const size_t bl = base.size();
  const size_t tl = target.size();
  // b0 and t0 mark the start of the current element, bi and ti its end. The loop ends because
  // equal paths have already returned, and leaves b0 and t0 at the first elements that differ.
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    if (target.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the directory a leftover ".." climbed out of can't be known from the text.
  if (base.compare(b0, bi - b0, "..") == 0) return cannot();
  if (b0 != bl) {
    // One ".." for each base element left. From "/a/b/c" to "/a/d", "b/c" remains with one slash,
    // giving "../.." and then "/d".
    auto separators = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), '/');
    std::string out = "..";
    for (int64_t i = 0; i < separators; ++i) out += "/..";
    if (t0 != tl) out += "/" + target.substr(t0);
    return out;
  }
  return target.substr(t0);
}

Result<bool> Match(std::string_view pattern, std::string_view name) {
  // A trailing lone backslash and an unclosed class are malformed.
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      // Steps over the escaped character, so an escaped "[" opens no class.
      if (++i >= pattern.size()) return Fail("syntax error in pattern");
    } else if (!in_class && pattern[i] == '[') {
      in_class = true;
      if (i + 1 < pattern.size() && (pattern[i + 1] == '^' || pattern[i + 1] == '!')) ++i;
      // A "]" right after the opening is a member of the class: "[]a]" is closed, "[]" is not.
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
    } else if (in_class && pattern[i] == ']') {
      in_class = false;
    }
  }
  if (in_class) return Fail("syntax error in pattern");
  // The copies supply the terminating null that fnmatch needs and a string_view may lack.
  int matched = fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_PATHNAME);
  if (matched == 0) return true;
  if (matched == FNM_NOMATCH) return false;
  return Fail("syntax error in pattern");
}

}  // namespace orvell::jsvm::path_text
