#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvell {

// Splits a text at separator characters while keeping parenthesised and
// quoted sections (double, single and back quotes) whole, so "a,(b,c),d" is
// three tokens. Tokens are trimmed of white space (minus the separators).
class Tokenizer {
 public:
  explicit Tokenizer(std::string text);

  // The separator characters (default ","); also rebuilds the trim set.
  Tokenizer& Separators(std::vector<char32_t> separators);
  // The separator that ends a token stays at its end.
  Tokenizer& KeepSeparator(bool keep);
  // Empty tokens are returned instead of skipped.
  Tokenizer& KeepEmptyTokens(bool keep);
  // Separators inside parentheses split like any other.
  Tokenizer& IgnoreParenthesis(bool ignore);

  // The next token, or none at the end of the text. Fails with
  // "unbalanced parenthesis or quoted expression: ..." on an unclosed
  // parenthesis or quote.
  Result<std::optional<std::string>> Scan();
  // Every remaining token.
  Result<std::vector<std::string>> ScanAll();

 private:
  // The next code point and its bytes; none at the end or at a NUL.
  std::optional<std::pair<char32_t, std::string_view>> Read();
  Result<std::string> ReadToken();
  bool IsSeparator(char32_t c) const;
  std::string_view Trim(std::string_view token) const;

  std::string text_;
  size_t position_ = 0;
  std::vector<char32_t> separators_{U','};
  std::vector<char32_t> trim_cutset_;
  bool keep_separator_ = false;
  bool keep_empty_tokens_ = false;
  bool ignore_parenthesis_ = false;
};

}  // namespace orvell
