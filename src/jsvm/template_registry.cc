/*
 * Loads sets of named templates and renders the first of a set with JSON data. RenderInto copies
 * literal text to the output and handles each {{ }} action on the way: Lookup and TextOf turn a
 * member path into text, while a template action recurses into another member of the same set.
 * File sets are cached under a key made from the mode and the paths; text sets are built anew on
 * each call. The lock covers only the cache, as rendering works on a constant set.
 */
#include "jsvm/template_registry.h"

#include <boost/json/serialize.hpp>

#include <fstream>
#include <sstream>

#include "jsvm/path_text.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

// Largest template file, and deepest nesting of {{ template }}.
constexpr size_t kMaxTemplateBytes = 4 << 20;
constexpr int kMaxDepth = 16;

// Works character by character on the input, so the & of an entity it writes is not escaped again:
// a<b gives a&lt;b.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The member `path` (".", ".a", ".a.b") of `data`; null when absent.
Result<json::value> Lookup(const json::value& data, std::string_view path) {
  // An empty action, {{ }}, also ends up here and fails, as does anything that is neither a path
  // nor a template action.
  if (path.empty() || path.front() != '.') return Fail("template: unsupported action \"" + std::string(path) + "\"");
  if (path == ".") return data;
  const json::value* at = &data;
  path.remove_prefix(1);
  while (!path.empty()) {
    auto dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    // ".a..b" fails here only if `a` is there and is an object or other value; an absent `a` has
    // already given null.
    if (key.empty()) return Fail("template: bad member path");
    if (!at->is_object()) return json::value(nullptr);
    const auto* next = at->as_object().if_contains(key);
    if (!next) return json::value(nullptr);
    at = next;
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return *at;
}

std::string TextOf(const json::value& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return std::string(value.as_string());
  return json::serialize(value);
}

Result<void> RenderInto(const TemplateRegistry::Set& set, std::string_view text, const json::value& data,
                        std::string& out, int depth) {
  // The first template renders at depth 0, so 16 levels below it pass and the next one fails. This
  // is also what ends a template that includes itself.
  if (depth > kMaxDepth) return Fail("template: templates nest too deeply");
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return Fail("template: unclosed action");
    // In "Hi {{ .name }}!" open is 3 and close is 12, so the action is ".name" and the scan goes
    // on at 14, the exclamation mark.
    std::string_view action = Trim(text.substr(open + 2, close - open - 2));
    at = close + 2;
    if (action.starts_with("template ")) {
      std::string_view rest = Trim(action.substr(9));
      if (rest.empty() || rest.front() != '"') return Fail("template: the template name must be quoted");
      size_t end = rest.find('"', 1);
      if (end == std::string_view::npos) return Fail("template: unclosed template name");
      std::string name(rest.substr(1, end - 1));
      std::string_view arg = Trim(rest.substr(end + 1));
      // Without an argument the inner template gets null, not the outer data, so its member paths
      // write nothing.
      json::value inner = nullptr;
      if (!arg.empty()) {
        auto found = Lookup(data, arg);
        if (!found) return Fail(found.error());
        inner = std::move(*found);
      }
      const std::string* body = nullptr;
      // The loop has no early exit, so when two files share a base name the later one is used.
      for (const auto& [n, t] : set.templates) {
        if (n == name) body = &t;
      }
      if (!body) return Fail("template: no template \"" + name + "\"");
      if (auto done = RenderInto(set, *body, inner, out, depth + 1); !done) return done;
      continue;
    }
    auto value = Lookup(data, action);
    if (!value) return Fail(value.error());
    std::string written = TextOf(*value);
    // Only values are escaped; the template's own text was appended as it stands.
    out += set.html ? EscapeHtml(written) : written;
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const TemplateRegistry::Set>> TemplateRegistry::LoadFiles(
    const std::vector<std::string>& paths, bool html) {
  if (paths.empty()) return Fail("template: no files to load");
  std::string key = html ? "files:html" : "files:text";
  // A path cannot contain a zero byte, so the separator keeps the lists "ab", "c" and "a", "bc"
  // apart. The order of the paths counts too, as the first one renders.
  for (const auto& path : paths) key += '\0' + path;
  {
    std::lock_guard lock(mu_);
    if (auto found = cache_.find(key); found != cache_.end()) return found->second;
  }
  auto set = std::make_shared<Set>();
  set->html = html;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("template: cannot open " + path);
    std::ostringstream content;
    content << in.rdbuf();
    if (content.str().size() > kMaxTemplateBytes) return Fail("template: " + path + " is too large");
    set->templates.emplace_back(path_text::Base(path), content.str());
  }
  std::lock_guard lock(mu_);
  // If another thread cached the same key meanwhile, its set stays and is returned here. A load
  // that failed never gets this far, so the next call tries again.
  auto [it, _] = cache_.emplace(key, std::move(set));
  return it->second;
}

std::shared_ptr<const TemplateRegistry::Set> TemplateRegistry::LoadTexts(const std::vector<std::string>& texts,
                                                                         bool html) {
  auto set = std::make_shared<Set>();
  set->html = html;
  for (size_t i = 0; i < texts.size(); ++i) set->templates.emplace_back(std::to_string(i), texts[i]);
  return set;
}

Result<std::string> TemplateRegistry::Render(const Set& set, const json::value& data) {
  if (set.templates.empty()) return std::string();
  std::string out;
  if (auto done = RenderInto(set, set.templates.front().second, data, out, 0); !done) return Fail(done.error());
  return out;
}

}  // namespace orvell::jsvm
