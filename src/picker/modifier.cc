/*
 * Turns a modifier expression into a ready modifier: the expression is cut into tokens, the first
 * is looked up in a fixed table, and the others go to the factory found there.
 */
#include "picker/modifier.h"

#include "base/text_quote.h"
#include "picker/excerpt.h"
#include "tools/tokenizer.h"

namespace orvell::picker {
namespace {

using Factory = Result<std::shared_ptr<const Modifier>> (*)(const std::vector<std::string>& args);

struct Entry {
  std::string_view name;
  Factory factory;
};

// The known modifiers; fixed at build time.
constexpr Entry kModifiers[] = {
    {"excerpt", &ExcerptModifier::Create},
};

}  // namespace

Result<std::shared_ptr<const Modifier>> BuildModifier(std::string_view expression) {
  Tokenizer tokenizer{std::string(expression)};
  // With these separators "excerpt(200, true)" becomes the three tokens excerpt, 200 and true.
  tokenizer.Separators({U'(', U')', U',', U' '}).IgnoreParenthesis(true);
  auto tokens = tokenizer.ScanAll();
  if (!tokens) return Fail(tokens.error());
  if (tokens->empty()) return Fail("invalid or empty modifier expression " + Quote(expression));
  const std::string& name = tokens->front();
  // Names are compared exactly, so "Excerpt" is not found.
  for (const auto& entry : kModifiers) {
    if (entry.name == name) {
      std::vector<std::string> args(tokens->begin() + 1, tokens->end());
      return entry.factory(args);
    }
  }
  return Fail("missing or invalid modifier " + Quote(name));
}

}  // namespace orvell::picker
