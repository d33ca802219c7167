/*
 * Cuts a text into tokens in a single forward pass over one shared read position. ScanAll repeats
 * Scan, Scan checks for the end and calls ReadToken, and ReadToken takes code points from Read
 * until a separator outside parentheses and quotes, then trims. Options apply to what has not been
 * read yet, so set them before the first scan.
 */
#include "tools/tokenizer.h"

#include <algorithm>

#include "base/text_quote.h"
#include "tools/utf8.h"

namespace orvell {
namespace {

constexpr char32_t kWhiteSpace[] = {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', 0x85, 0xA0};

bool IsQuote(char32_t c) { return c == U'"' || c == U'\'' || c == U'`'; }

}  // namespace

// The call is needed to fill the trim set, which starts out empty.
Tokenizer::Tokenizer(std::string text) : text_(std::move(text)) { Separators({U','}); }

Tokenizer& Tokenizer::Separators(std::vector<char32_t> separators) {
  separators_ = std::move(separators);
  trim_cutset_.clear();
  for (char32_t c : kWhiteSpace) {
    // White space used as a separator must not be trimmed, or KeepSeparator would lose a kept
    // newline at the end of its token.
    if (!IsSeparator(c)) trim_cutset_.push_back(c);
  }
  return *this;
}

Tokenizer& Tokenizer::KeepSeparator(bool keep) {
  keep_separator_ = keep;
  return *this;
}

Tokenizer& Tokenizer::KeepEmptyTokens(bool keep) {
  keep_empty_tokens_ = keep;
  return *this;
}

Tokenizer& Tokenizer::IgnoreParenthesis(bool ignore) {
  ignore_parenthesis_ = ignore;
  return *this;
}

bool Tokenizer::IsSeparator(char32_t c) const {
  return std::find(separators_.begin(), separators_.end(), c) != separators_.end();
}

std::optional<std::pair<char32_t, std::string_view>> Tokenizer::Read() {
  if (position_ >= text_.size()) return std::nullopt;
  std::string_view text = text_;
  auto [c, length] = utf8::Decode(text, position_);
  if (length == 0) {
    // A stray byte stays in the token as it is and matches nothing.
    c = 0xFFFD;
    length = 1;
  }
  // The position does not move past a NUL, so later reads end here too.
  if (c == 0) return std::nullopt;
  auto bytes = text.substr(position_, length);
  position_ += length;
  return std::pair{c, bytes};
}

std::string_view Tokenizer::Trim(std::string_view token) const {
  auto trimmable = [&](size_t at, size_t& length) {
    auto [c, n] = utf8::Decode(token, at);
    length = n;
    return n != 0 && std::find(trim_cutset_.begin(), trim_cutset_.end(), c) != trim_cutset_.end();
  };
  size_t length = 0;
  while (!token.empty() && trimmable(0, length)) token.remove_prefix(length);
  while (!token.empty()) {
    size_t start = token.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) --start;
    // The length check stops trimming when stray continuation bytes follow the last character,
    // where removing `length` bytes would cut the wrong ones.
    if (!trimmable(start, length) || start + length != token.size()) break;
    token.remove_suffix(length);
  }
  return token;
}

Result<std::string> Tokenizer::ReadToken() {
  std::string token;
  char32_t quote = 0;
  int depth = 0;
  char32_t previous = 0;
  while (auto next = Read()) {
    auto [c, bytes] = *next;
    // A backslash makes the next quote or parenthesis plain text but does not protect a separator:
    // `a\,b` still splits after the backslash.
    if (previous != U'\\') {
      if (!ignore_parenthesis_ && c == U'(' && quote == 0) {
        ++depth;
      } else if (!ignore_parenthesis_ && c == U')' && depth > 0 && quote == 0) {
        --depth;
      } else if (IsQuote(c)) {
        // Only the mark that opened a section closes it, so the apostrophe in "it's" within double
        // quotes is plain text.
        if (quote == c) quote = 0;
        else if (quote == 0) quote = c;
      }
    }
    if (IsSeparator(c) && depth == 0 && quote == 0) {
      if (keep_separator_) token.append(bytes);
      break;
    }
    previous = c;
    token.append(bytes);
  }
  // A separator ends the loop only when everything is closed, so this failure arises only where
  // reading ends.
  if (depth > 0 || quote != 0) return Fail("unbalanced parenthesis or quoted expression: " + Quote(token));
  return std::string(Trim(token));
}

Result<std::optional<std::string>> Tokenizer::Scan() {
  while (true) {
    size_t start = position_;
    // Peeking tells the end of the text from an empty token: with empty tokens kept, "a,,b" gives
    // three tokens but "a," gives only "a".
    if (!Read()) return std::optional<std::string>();
    position_ = start;
    auto token = ReadToken();
    if (!token) return Fail(token.error());
    if (token->empty() && !keep_empty_tokens_) continue;
    return std::optional<std::string>(std::move(*token));
  }
}

Result<std::vector<std::string>> Tokenizer::ScanAll() {
  std::vector<std::string> tokens;
  while (true) {
    auto token = Scan();
    if (!token) return Fail(token.error());
    if (!*token) return tokens;
    tokens.push_back(std::move(**token));
  }
}

}  // namespace orvell
