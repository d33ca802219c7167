/*
 * Turns database errors into validation errors keyed by field, merges optional errors, and checks
 * patterns and network addresses. Errors are told apart by asking validation::AsErrors for a map,
 * where null means a plain error. The two rules return nullopt for a value that passes, and an
 * empty value passes both.
 */
#include "dbutils/validators.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include <re2/re2.h>

#include "validation/errors.h"

namespace orvell::dbutils {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsNonEmptyMap(const std::optional<Error>& error) {
  const validation::Errors* map = error ? validation::AsErrors(*error) : nullptr;
  return map != nullptr && !map->empty();
}

}  // namespace

Error NormalizeUniqueIndexError(const Error& error, std::string_view table, const std::vector<std::string>& fields) {
  if (validation::AsErrors(error)) return error;
  std::string text = Lower(error.message());
  if (text.find("unique constraint failed") == std::string::npos) return error;
  auto first = text.find_first_not_of(" \t\r\n");
  auto last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  // With commas turned into spaces and one added at the end, each column stands between spaces:
  // "... failed: t.a, t.b" becomes "... failed: t.a  t.b ". Searching for " t.a " then cannot hit
  // "t.ab" or "xt.a".
  std::replace(text.begin(), text.end(), ',', ' ');
  text.push_back(' ');

  validation::Errors errors;
  std::string prefix = " " + Lower(table) + ".";
  for (const auto& field : fields) {
    if (text.find(prefix + Lower(field) + " ") != std::string::npos)
      errors.Set(field, validation::FieldError{"validation_not_unique", "Value must be unique", {}});
  }
  // When none of the listed fields is named, the caller gets the original error, not an empty map.
  if (errors.empty()) return error;
  return validation::ToError(std::move(errors));
}

std::optional<Error> JoinValidationErrors(const std::optional<Error>& a, const std::optional<Error>& b) {
  const validation::Errors* map_a = a ? validation::AsErrors(*a) : nullptr;
  const validation::Errors* map_b = b ? validation::AsErrors(*b) : nullptr;
  if (map_a && map_b) {
    validation::Errors merged = *map_a;
    merged.Merge(*map_b);
    // Two empty maps fall through to the plain-error handling below, where their messages are
    // joined.
    if (!merged.empty()) return validation::ToError(std::move(merged));
  }
  if (IsNonEmptyMap(a)) return a;
  if (IsNonEmptyMap(b)) return b;
  if (a && b) return Error(a->message() + "\n" + b->message());
  return a ? a : b;
}

validation::Check IsRegex(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // Quiet keeps RE2 from logging a bad pattern. The syntax is RE2's, so look-ahead and
  // back-references are rejected.
  RE2 re(value, RE2::Quiet);
  if (re.ok()) return std::nullopt;
  return validation::FieldError{"validation_invalid_regex", re.error(), {}};
}

validation::Check IPOrSubnet(std::string_view value) {
  if (value.empty() || validation::LooksLikeIp(value)) return std::nullopt;
  auto slash = value.find('/');
  if (slash != std::string_view::npos) {
    std::string address(value.substr(0, slash));
    std::string_view bits = value.substr(slash + 1);
    unsigned char buffer[16];
    int max_bits = inet_pton(AF_INET, address.c_str(), buffer) == 1    ? 32
                   : inet_pton(AF_INET6, address.c_str(), buffer) == 1 ? 128
                                                                       : -1;
    // At most three digits and no sign, which also keeps std::stoi from throwing. A second slash
    // lands in `bits` and fails here.
    bool digits = !bits.empty() && bits.size() <= 3 &&
                  std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (max_bits > 0 && digits && std::stoi(std::string(bits)) <= max_bits) return std::nullopt;
  }
  return validation::FieldError{"validation_invlaid_ip_or_subnet", "invalid IP or CIDR subnet", {}};
}

}  // namespace orvell::dbutils
