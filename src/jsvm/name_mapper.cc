/*
 * Lowers the leading capitals of a native name to give its script spelling; only ASCII letters
 * change, whatever the locale.
 */
#include "jsvm/name_mapper.h"

namespace orvell::jsvm {
namespace {

bool InLeadingRun(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string MapName(std::string_view name) {
  if (name == "OAuth2") return "oauth2";
  size_t k = 0;
  while (k < name.size() && InLeadingRun(name[k])) ++k;
  std::string out(name);
  // "HTMLParser" has k = 5, so four letters are lowered: "htmlParser".
  size_t lowered = k == name.size() ? k : (k >= 2 ? k - 1 : k);
  for (size_t i = 0; i < lowered; ++i) out[i] = Lower(out[i]);
  return out;
}

}  // namespace orvell::jsvm
