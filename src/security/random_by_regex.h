#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::security {

// A pattern parsed once for drawing many random texts from it (see
// RandomStringByRegex for the syntax and the rules). Copies share the parsed
// form and a pool of random bytes fetched a block at a time; one generator may
// draw on many threads at once.
class RegexGenerator {
 public:
  // Fails for an invalid pattern and for constructs it cannot generate from,
  // with the same messages as RandomStringByRegex.
  static Result<RegexGenerator> Parse(std::string_view pattern);

  // A new random text; fails whenever the drawn text would not match the
  // pattern as a whole.
  Result<std::string> Generate() const;

  const std::string& pattern() const;

 private:
  struct Parsed;
  explicit RegexGenerator(std::shared_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}

  std::shared_ptr<const Parsed> parsed_;
};

// A random text (cryptographic randomness) that matches `pattern`, an RE2
// expression made of literals, escapes, character classes (negated ones draw
// from printable ASCII), ".", groups, alternations and the quantifiers "?",
// "*", "+", "{n}", "{n,}" and "{n,m}". Unbounded quantifiers draw at most six
// extra repetitions; anchors generate nothing. Fails for an invalid pattern,
// for constructs it cannot generate from (word boundaries), and whenever the
// drawn text would not match the pattern as a whole. Parses the pattern on
// every call: keep a RegexGenerator to draw repeatedly from one pattern.
Result<std::string> RandomStringByRegex(std::string_view pattern);

}  // namespace orvell::security
