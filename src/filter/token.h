#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvell::filter {

enum class TokenType {
  kEof,
  kWhitespace,
  kComment,
  kIdentifier,
  kText,
  kNumber,
  kSign,
  kJoin,
  kGroup,
  kFunction,
  kUnexpected,
  // "{:name}": a value handed with the filter, bound when the filter is built.
  kPlaceholder,
};

// The name of a token type as messages print it ("identifier", "eof", ...).
std::string_view TokenTypeName(TokenType type);

// One scanned unit of a filter. A function token carries its name as the
// literal and its argument tokens in `args`.
struct Token {
  TokenType type = TokenType::kEof;
  std::string literal;
  std::vector<Token> args;

  bool operator==(const Token&) const = default;
};

}  // namespace orvell::filter
