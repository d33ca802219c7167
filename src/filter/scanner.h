#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "filter/token.h"

namespace orvell::filter {

// Splits filter text into tokens, one per Scan call. Function calls are
// scanned whole (name and arguments) into one function token; a parenthesised
// group becomes one group token holding its inner text, parsed later.
class Scanner {
 public:
  // Functions may nest this deep in the arguments of a top-level call.
  static constexpr int kMaxFunctionDepth = 3;

  explicit Scanner(std::string_view text) : text_(text) {}

  Result<Token> Scan();

 private:
  bool AtEnd() const { return position_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[position_]; }

  Result<Token> ScanWhitespace();
  Result<Token> ScanIdentifier(int function_depth);
  Result<Token> ScanNumber();
  Result<Token> ScanText(bool keep_quotes);
  Result<Token> ScanSign();
  Result<Token> ScanJoin();
  Result<Token> ScanGroup();
  Result<Token> ScanComment();
  Result<Token> ScanPlaceholder();
  Result<Token> ScanFunctionArgs(std::string name, int function_depth);
  Error Unexpected();

  std::string_view text_;
  size_t position_ = 0;
};

bool IsWhitespaceChar(char c);
bool IsIdentifierStartChar(char c);
bool IsNumberStartChar(char c);
bool IsTextStartChar(char c);
bool IsSignChar(char c);
bool IsJoinChar(char c);

// An identifier that does not end in "." or ":" and is not a lone "@", "#"
// or "_".
bool IsValidIdentifier(std::string_view literal);

// Digits with an optional leading "-" and at most one inner ".".
bool IsValidNumber(std::string_view literal);

}  // namespace orvell::filter
