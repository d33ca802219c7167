#include "base/text_quote.h"

#include <gtest/gtest.h>

namespace orvell {
namespace {

struct QuoteCase {
  std::string input;
  std::string json;
  std::string quoted;
};

TEST(TextQuoteTest, EncodesLikeTheHostExpects) {
  const QuoteCase cases[] = {
      {"plain.txt", R"("plain.txt")", R"("plain.txt")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"quote\"back\\", R"("quote\"back\\")", R"("quote\"back\\")"},
      {"tab\tnl\n", R"("tab\tnl\n")", R"("tab\tnl\n")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")", R"("nul\x00x")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\"", R"("bad\xff")"},
      {"overlong\xC0\xAF", "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("overlong\xc0\xaf")"},
      {"sep\xE2\x80\xA8", R"("sep\u2028")", "\"sep\xE2\x80\xA8\""},
      {"del\x7F", "\"del\x7F\"", R"("del\x7f")"},
      {"a run then \"escapes\" <end>", R"("a run then \"escapes\" \u003cend\u003e")", R"("a run then \"escapes\" <end>")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonQuote(c.input), c.json) << c.input;
    EXPECT_EQ(Quote(c.input), c.quoted) << c.input;
  }
}

}  // namespace
}  // namespace orvell
