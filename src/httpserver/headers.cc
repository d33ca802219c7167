/*
 * Looks up and edits header fields by scanning the ordered list and comparing names without regard
 * to ASCII case. The views that lookups return point into the stored strings, so they hold only
 * until the list changes.
 */
#include "httpserver/headers.h"

#include <algorithm>

namespace orvell::http {
namespace {

// Unlike std::tolower this does not depend on the locale; bytes outside A-Z, including those above
// 127, compare exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (HeaderNameEquals(key, name)) return value;
  }
  return {};
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : fields_) {
    if (HeaderNameEquals(key, name)) values.emplace_back(value);
  }
  return values;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& field) { return HeaderNameEquals(field.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // A replaced field gives up its old position, since the new one is appended at the end of the
  // list.
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return HeaderNameEquals(field.first, name); });
}

}  // namespace orvell::http
