/*
 * Cuts filter text into tokens from left to right, with position_ as the only state that moves.
 * Scan picks a scanning method by the next character; that method takes what belongs to its token
 * and returns the token or an error. An identifier directly followed by an opening bracket goes on
 * to ScanFunctionArgs, which uses the same scanning methods for its arguments and can therefore
 * nest, down to a fixed depth. Groups are only balanced here, not tokenised. The end of the text
 * is a token rather than an error, and further calls return it again.
 */
#include "filter/scanner.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "filter/expr.h"
#include "tools/utf8.h"

namespace orvell::filter {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// "." and ":" continue an identifier, so "a.b:c" is one token. "@" and "#" can only start one:
// "a@b" stops before the "@".
bool IsIdentifierChar(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == ':'; }
// Narrower than an identifier: a "." or ":" inside "{:...}" ends the name and makes the
// placeholder fail.
bool IsPlaceholderNameChar(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; }

}  // namespace

std::string_view TokenTypeName(TokenType type) {
  switch (type) {
    case TokenType::kEof: return "eof";
    case TokenType::kWhitespace: return "whitespace";
    case TokenType::kComment: return "comment";
    case TokenType::kIdentifier: return "identifier";
    case TokenType::kText: return "text";
    case TokenType::kNumber: return "number";
    case TokenType::kSign: return "sign";
    case TokenType::kJoin: return "join";
    case TokenType::kGroup: return "group";
    case TokenType::kFunction: return "function";
    case TokenType::kUnexpected: return "unexpected";
    case TokenType::kPlaceholder: return "placeholder";
  }
  // Reached only by a value outside the enum. The switch has no default label, so compilers can
  // warn when a new token type lacks a name.
  return "unexpected";
}

// "\r" is not whitespace here, so outside of quoted text and comments it is an unexpected
// character.
bool IsWhitespaceChar(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsIdentifierStartChar(char c) { return IsAsciiLetter(c) || c == '_' || c == '@' || c == '#'; }
bool IsNumberStartChar(char c) { return c == '-' || IsDigit(c); }
bool IsTextStartChar(char c) { return c == '"' || c == '\''; }
bool IsSignChar(char c) { return c == '=' || c == '?' || c == '<' || c == '>' || c == '!' || c == '~'; }
bool IsJoinChar(char c) { return c == '&' || c == '|'; }

bool IsValidIdentifier(std::string_view literal) {
  if (literal.empty()) return false;
  if (literal == "@" || literal == "#" || literal == "_") return false;
  // The identifier scan takes "." and ":" greedily, so a dangling one as in "posts." ends up in
  // the literal and is caught here.
  return literal.back() != '.' && literal.back() != ':';
}

bool IsValidNumber(std::string_view literal) {
  // from_chars would accept both ".5" and "5.", so the outer dots are ruled out first.
  if (literal.empty() || literal.front() == '.' || literal.back() == '.') return false;
  double value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // The end check rejects a number followed by other characters, which from_chars would simply
  // leave unread. A value too large for a double sets ec and fails as well.
  return ec == std::errc() && end == literal.data() + literal.size();
}

bool IsSignOperator(std::string_view op) {
  // Eight comparisons and the same eight with a leading "?". ScanSign accepts nothing else, so a
  // new operator must be added here, and its characters to IsSignChar.
  static constexpr std::string_view kOperators[] = {"=",  "!=",  ">",  ">=",  "<",  "<=",  "~",  "!~",
                                                    "?=", "?!=", "?>", "?>=", "?<", "?<=", "?~", "?!~"};
  for (auto known : kOperators) {
    if (op == known) return true;
  }
  return false;
}

// The sets of starting characters do not overlap, so each character leads to one method at most. A
// new token kind must keep them apart or the order of these tests begins to matter.
Result<Token> Scanner::Scan() {
  if (AtEnd()) return Token{TokenType::kEof, "", {}};
  char c = Peek();
  if (IsWhitespaceChar(c)) return ScanWhitespace();
  if (c == '(') return ScanGroup();
  if (IsIdentifierStartChar(c)) return ScanIdentifier(kMaxFunctionDepth);
  if (IsNumberStartChar(c)) return ScanNumber();
  if (IsTextStartChar(c)) return ScanText(false);
  if (IsSignChar(c)) return ScanSign();
  if (IsJoinChar(c)) return ScanJoin();
  if (c == '/') return ScanComment();
  // A "{" counts only together with the ":" after it; alone it falls through to the unexpected
  // character error.
  if (c == '{' && position_ + 1 < text_.size() && text_[position_ + 1] == ':') return ScanPlaceholder();
  return std::unexpected(Unexpected());
}

// Reports the whole UTF-8 character at position_, not just its first byte, and does not advance.
// Calling Scan again after this error gives the same error.
Error Scanner::Unexpected() {
  auto [code_point, length] = utf8::Decode(text_, position_);
  std::string shown;
  if (length == 0) {
    shown = "\xEF\xBF\xBD";  // an invalid byte shows as the replacement character
  } else {
    shown = std::string(text_.substr(position_, length));
  }
  return Error(fmt::format("unexpected character {}", Quote(shown)));
}

Result<Token> Scanner::ScanWhitespace() {
  size_t start = position_;
  while (!AtEnd() && IsWhitespaceChar(Peek())) ++position_;
  return Token{TokenType::kWhitespace, std::string(text_.substr(start, position_ - start)), {}};
}

Result<Token> Scanner::ScanIdentifier(int function_depth) {
  // The first character is taken unchecked because the callers have tested it; "@" and "#" would
  // not pass the loop below.
  size_t start = position_++;
  while (!AtEnd() && IsIdentifierChar(Peek())) ++position_;
  std::string literal(text_.substr(start, position_ - start));
  if (!IsValidIdentifier(literal)) return Fail(fmt::format("invalid identifier {}", Quote(literal)));
  // The bracket must touch the name: "f(x)" is a call, while "f (x)" gives an identifier,
  // whitespace and a group. At the end of the text Peek returns a null character, so no bounds
  // check is needed.
  if (Peek() == '(') {
    ++position_;
    return ScanFunctionArgs(std::move(literal), function_depth);
  }
  return Token{TokenType::kIdentifier, std::move(literal), {}};
}

Result<Token> Scanner::ScanNumber() {
  size_t start = position_++;
  bool had_dot = false;
  while (!AtEnd()) {
    char c = Peek();
    if (IsDigit(c)) {
      // Only the first dot is taken. "1.2.3" gives the number "1.2" and leaves ".3" for the next
      // call, which rejects the dot. A lone "-" is stopped by IsValidNumber.
      ++position_;
    } else if (c == '.' && !had_dot) {
      had_dot = true;
      ++position_;
    } else {
      break;
    }
  }
  std::string literal(text_.substr(start, position_ - start));
  if (!IsValidNumber(literal)) return Fail(fmt::format("invalid number {}", Quote(literal)));
  return Token{TokenType::kNumber, std::move(literal), {}};
}

// With keep_quotes the source text is returned untouched, quotes and backslashes included, so that
// it can be scanned again later. Otherwise the outer quotes go and escaped quotes are unescaped.
Result<Token> Scanner::ScanText(bool keep_quotes) {
  char quote = text_[position_];
  size_t start = position_++;
  char previous = '\0';
  bool closed = false;
  while (!AtEnd()) {
    char c = text_[position_++];
    // Only the quote character that opened the text can close it, so "it's" in double quotes needs
    // no escape. A quote right after a backslash does not close it.
    if (c == quote && previous != '\\') {
      closed = true;
      break;
    }
    previous = c;
  }
  std::string_view raw = text_.substr(start, position_ - start);
  if (!closed) return Fail(fmt::format("invalid quoted text {}", Quote(raw)));
  if (keep_quotes) return Token{TokenType::kText, std::string(raw), {}};
  // A closed text holds at least its two quotes, so the length cannot wrap around; '' gives an
  // empty literal.
  std::string_view inner = raw.substr(1, raw.size() - 2);
  std::string literal;
  literal.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    // Only a backslash before the enclosing quote is dropped: 'it\'s' becomes it's, while the
    // backslash in 'a\nb' stays as written.
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == quote) continue;
    literal += inner[i];
  }
  return Token{TokenType::kText, std::move(literal), {}};
}

Result<Token> Scanner::ScanSign() {
  size_t start = position_;
  while (!AtEnd() && IsSignChar(Peek())) ++position_;
  std::string literal(text_.substr(start, position_ - start));
  // The whole run of sign characters must be one operator and is never split, so "=!" fails.
  // "a>-1" works because "-" is not a sign character.
  if (!IsSignOperator(literal)) return Fail(fmt::format("invalid sign operator {}", Quote(literal)));
  return Token{TokenType::kSign, std::move(literal), {}};
}

Result<Token> Scanner::ScanJoin() {
  size_t start = position_;
  while (!AtEnd() && IsJoinChar(Peek())) ++position_;
  std::string literal(text_.substr(start, position_ - start));
  // As with signs, the run is compared whole: extra "&" or "|" characters make it invalid instead
  // of starting a second token.
  if (literal != kJoinAnd && literal != kJoinOr) return Fail(fmt::format("invalid join operator {}", Quote(literal)));
  return Token{TokenType::kJoin, std::move(literal), {}};
}

Result<Token> Scanner::ScanGroup() {
  ++position_;  // the opening bracket
  std::string literal;
  int open = 1;
  while (!AtEnd()) {
    char c = Peek();
    if (IsTextStartChar(c)) {
      // Quoted text is copied as a unit, so a bracket inside it does not count. The quotes are
      // kept because the group's text is scanned again later.
      auto text = ScanText(true);
      if (!text) return std::unexpected(text.error());
      literal += text->literal;
      continue;
    }
    ++position_;
    if (c == '(') {
      // Inner brackets stay in the literal and only the outermost pair is dropped: "((a=1) &&
      // b=2)" gives "(a=1) && b=2".
      ++open;
    } else if (c == ')' && --open == 0) {
      break;
    }
    literal += c;
  }
  if (open > 0) return Fail(fmt::format("invalid formatted group - missing {} closing bracket(s)", open));
  return Token{TokenType::kGroup, std::move(literal), {}};
}

Result<Token> Scanner::ScanComment() {
  if (position_ + 1 >= text_.size() || text_[position_ + 1] != '/') {
    ++position_;
    return Fail("invalid comment");
  }
  position_ += 2;
  size_t start = position_;
  while (!AtEnd() && Peek() != '\n') ++position_;
  std::string_view body = text_.substr(start, position_ - start);
  // The comment ends before "\n", so with CRLF line ends a "\r" is left in the body and is trimmed
  // here. The newline itself becomes a whitespace token.
  size_t first = body.find_first_not_of(" \t\r\n");
  size_t last = body.find_last_not_of(" \t\r\n");
  std::string literal = first == std::string_view::npos ? "" : std::string(body.substr(first, last - first + 1));
  return Token{TokenType::kComment, std::move(literal), {}};
}

Result<Token> Scanner::ScanPlaceholder() {
  size_t start = position_;
  size_t end = position_ + 2;
  while (end < text_.size() && IsPlaceholderNameChar(text_[end])) ++end;
  // Rejects an empty name, a foreign character in the name and a missing "}". position_ is still
  // at the "{", so that is the character the error shows.
  if (end == position_ + 2 || end >= text_.size() || text_[end] != '}') return std::unexpected(Unexpected());
  position_ = end + 1;
  // For "{:id}" at position 0, end is 4, so two characters from index 2 are taken: "id".
  return Token{TokenType::kPlaceholder, std::string(text_.substr(start + 2, end - start - 2)), {}};
}

Result<Token> Scanner::ScanFunctionArgs(std::string name, int function_depth) {
  // The outermost call arrives with 3 and each nested one with one less. In "a(b(c(d)))" the plain
  // identifier d is fine, but a call in its place would arrive with 0 and fail.
  if (function_depth <= 0) {
    return Fail(fmt::format("max nested function arguments reached (max: {})", kMaxFunctionDepth));
  }
  if (!IsValidIdentifier(name)) return Fail(fmt::format("invalid function name {}", Quote(name)));

  std::vector<Token> args;
  bool expect_comma = false;
  bool closed = false;
  while (!AtEnd()) {
    char c = Peek();
    if (IsWhitespaceChar(c)) {
      auto skipped = ScanWhitespace();
      if (!skipped) {
        return Fail(fmt::format("failed to scan whitespaces in function {}: {}", Quote(name), skipped.error().message()));
      }
      continue;
    }
    if (c == '/') {
      auto skipped = ScanComment();
      if (!skipped) {
        return Fail(fmt::format("failed to scan comment in function {}: {}", Quote(name), skipped.error().message()));
      }
      continue;
    }
    if (c == ')') {
      ++position_;
      closed = true;
      break;
    }
    if (c == ',') {
      // expect_comma is true only right after an argument, so "f(,a)" and "f(a,,b)" fail. The
      // closing bracket does not look at it, so "f(a,)" is accepted.
      if (!expect_comma) return Fail(fmt::format("unexpected comma in function {}", Quote(name)));
      ++position_;
      expect_comma = false;
      continue;
    }
    if (expect_comma) return Fail(fmt::format("expected comma after the last argument in function {}", Quote(name)));

    // Remembered so that an error can quote the source text the failed scan went through.
    size_t start = position_;
    Result<Token> arg;
    std::string_view kind;
    if (IsTextStartChar(c)) {
      arg = ScanText(false);
      kind = "text";
    } else if (IsNumberStartChar(c)) {
      arg = ScanNumber();
      kind = "number";
    } else if (IsIdentifierStartChar(c)) {
      arg = ScanIdentifier(function_depth - 1);
      kind = "identifier";
    } else if (c == '{' && position_ + 1 < text_.size() && text_[position_ + 1] == ':') {
      arg = ScanPlaceholder();
      kind = "placeholder";
    } else {
      auto [code_point, length] = utf8::Decode(text_, position_);
      std::string shown = length == 0 ? "\xEF\xBF\xBD" : std::string(text_.substr(position_, length));
      return Fail(fmt::format("unsupported argument character {} in function {}", Quote(shown), Quote(name)));
    }
    if (!arg) {
      std::string_view raw = text_.substr(start, position_ - start);
      // A failed call is named by its function name alone.
      if (kind == "identifier") raw = raw.substr(0, raw.find('('));
      return Fail(fmt::format("invalid {} argument {} in function {}: {}", kind, Quote(raw), Quote(name),
                              arg.error().message()));
    }
    args.push_back(std::move(*arg));
    expect_comma = true;
  }
  // The text ran out before the closing bracket. A comment without a newline after it also leads
  // here, since it takes in the bracket.
  if (!closed) return Fail(fmt::format("invalid or incomplete function {} (expected ')')", Quote(name)));
  return Token{TokenType::kFunction, std::move(name), std::move(args)};
}

}  // namespace orvell::filter
