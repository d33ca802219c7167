// The native behind $http.send: one outgoing request over libcurl with a
// bounded response body.

#include <boost/json/object.hpp>

#include <algorithm>
#include <cctype>

#include "jsvm/bindings_utils.h"
#include "jsvm/http_send.h"
#include "jsvm/native_args.h"
#include "jsvm/script_vm.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;
using args::Thrown;
using Native = ScriptResult<json::value>;

// Largest response body a script receives; a hostile peer cannot make the
// server hold more.
constexpr size_t kMaxResponseBody = 32 << 20;

// Works byte by byte on a copy, so the caller's view stays untouched; the lambda takes unsigned
// char because tolower is undefined for negative char values, which bytes above 127 can be.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Returns a view into the same characters, so it is valid only as long as the text passed in; a
// text of nothing but spaces becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A Set-Cookie value as a cookie object; an empty name when malformed.
std::pair<std::string, json::object> ParseSetCookie(std::string_view raw) {
  // Each attribute starts with a default, so scripts find the same members in every parsed cookie,
  // whichever attributes the server sent.
  json::object cookie{{"raw", raw}, {"path", ""}, {"domain", ""}, {"expires", ""}, {"maxAge", 0},
                      {"secure", false}, {"httpOnly", false}, {"sameSite", ""}};
  std::string name;
  size_t start = 0;
  bool first = true;
  // With a trailing semicolon start equals the size: "a=b;" has size 4 and start becomes 4. The
  // substring there is still valid and empty, and matches no attribute.
  while (start <= raw.size()) {
    size_t end = raw.find(';', start);
    std::string_view piece = Trim(raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Only the first equals sign splits, so "t=a=b" gives the key "t" and the value "a=b". Without
    // one, as in "Secure", the whole piece is the key.
    auto eq = piece.find('=');
    std::string_view key = Trim(piece.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(piece.substr(eq + 1));
    if (first) {
      if (eq == std::string_view::npos || key.empty()) return {"", {}};
      name = std::string(key);
      // The size test keeps a value that is one lone quote mark as it is, since its front and back
      // are the same character.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      cookie["name"] = name;
      cookie["value"] = value;
      first = false;
    } else {
      std::string attribute = Lower(key);
      if (attribute == "path") cookie["path"] = value;
      if (attribute == "domain") cookie["domain"] = value;
      if (attribute == "expires") cookie["expires"] = value;
      // A value that does not start with a number gives 0, the same as a missing Max-Age. When an
      // attribute is repeated, the last one wins.
      if (attribute == "max-age") cookie["maxAge"] = std::atoll(std::string(value).c_str());
      if (attribute == "secure") cookie["secure"] = true;
      if (attribute == "httponly") cookie["httpOnly"] = true;
      if (attribute == "samesite") cookie["sameSite"] = value;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {name, cookie};
}

// Copies the script's object into an HttpRequest. Members of the wrong type are mostly treated as
// missing; only a missing url, a body that cannot be converted and undecodable file content throw.
ScriptResult<HttpRequest> RequestOf(const json::value& given) {
  if (!given.is_object()) return std::unexpected(Thrown("send: the configuration must be an object"));
  const json::object& o = given.as_object();
  HttpRequest request;
  auto text = [&o](const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  request.url = text("url");
  if (request.url.empty()) return std::unexpected(Thrown("send: missing url"));
  request.method = text("method");
  if (request.method.empty()) request.method = "GET";
  std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  if (const auto* t = o.if_contains("timeout"); t && t->is_number() && t->to_number<double>() > 0) {
    // The cap comes before the cast because converting a double too large for long is undefined.
    // 100000 becomes 86400, and 0.5 is cut to 0 and then raised to 1 below.
    request.timeout_seconds = static_cast<long>(std::min(t->to_number<double>(), 86400.0));
    if (request.timeout_seconds < 1) request.timeout_seconds = 1;
  }
  if (const auto* h = o.if_contains("headers"); h && h->is_object()) {
    for (const auto& [name, value] : h->as_object()) {
      // A header whose value is not a text is still sent on, with an empty value.
      request.headers.emplace_back(std::string(name), value.is_string() ? std::string(value.as_string()) : "");
    }
  }
  if (const auto* body = o.if_contains("body"); body && !body->is_null()) {
    if (!args::BytesOf(*body, request.body)) return std::unexpected(Thrown("send: the body must be text or bytes"));
  }
  if (const auto* form = o.if_contains("form"); form && form->is_array()) {
    // Set for an empty list too, so an empty form can be told from no form.
    request.use_form = true;
    for (const auto& item : form->as_array()) {
      if (!item.is_object()) continue;
      const auto& p = item.as_object();
      FormPart part;
      if (const auto* n = p.if_contains("name"); n && n->is_string()) part.name = n->as_string();
      // A file object takes precedence: the item's "value" is read only when there is none.
      if (const auto* file = p.if_contains("file"); file && file->is_object()) {
        part.is_file = true;
        const auto& f = file->as_object();
        if (const auto* n = f.if_contains("originalName"); n && n->is_string()) part.file_name = n->as_string();
        if (const auto* path = f.if_contains("path"); path && path->is_string()) part.path = path->as_string();
        if (const auto* bin = f.if_contains("__bin"); bin && bin->is_string() &&
                                                      !args::FromBinaryText(bin->as_string(), part.value)) {
          return std::unexpected(Thrown("send: invalid file content"));
        }
      } else if (const auto* v = p.if_contains("value"); v && v->is_string()) {
        part.value = v->as_string();
      }
      request.form.push_back(std::move(part));
    }
  }
  return request;
}

}  // namespace

void InstallHttpBindings(Runtime&, ScriptVm& vm) {
  ScriptVm* self = &vm;
  vm.engine().SetNative("http.send", [self](const json::array& a) -> Native {
    auto request = RequestOf(args::At(a, 0));
    if (!request) return std::unexpected(request.error());
    auto response = SendHttp(*request, kMaxResponseBody);
    if (!response) return std::unexpected(self->Throw(response.error()));
    json::object headers;
    json::object cookies;
    for (const auto& [name, value] : response->headers) {
      // Indexing creates a null member on the first sight of a name, which the next line turns
      // into a list. Repeated headers thus keep all their values in order of arrival.
      auto& list = headers[name];
      if (!list.is_array()) list = json::array{};
      list.as_array().emplace_back(value);
      if (name == "Set-Cookie") {
        auto [cookie_name, cookie] = ParseSetCookie(value);
        // A later cookie of the same name replaces the earlier one here, while the headers list
        // keeps both texts. Malformed cookies appear only in that list.
        if (!cookie_name.empty()) cookies[cookie_name] = std::move(cookie);
      }
    }
    return json::object{{"statusCode", response->status},
                        {"headers", std::move(headers)},
                        {"cookies", std::move(cookies)},
                        {"body", args::BytesValue(response->body)},
                        {"raw", args::ValidUtf8(response->body)}};
  });
}

}  // namespace orvell::jsvm
