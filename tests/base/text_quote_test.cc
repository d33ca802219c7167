#include "base/text_quote.h"

#include <gtest/gtest.h>

#include "base/json_plain_run.h"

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
    // Appending keeps what the text already holds.
    std::string appended = "[";
    AppendJsonQuoted(appended, c.input);
    EXPECT_EQ(appended, "[" + c.json) << c.input;
  }
}

// The run ends at the first special byte wherever it falls: in a first or a
// later sixteen-byte block, in the padded tail, or not at all.
TEST(TextQuoteTest, PlainRunEndsAtTheFirstSpecialByte) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 bytes
  for (std::string special : {"\"", "\\", "<", ">", "&", "\n", "\x1f", "\x80", "\xff"}) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      std::string text = plain.substr(0, at) + special + plain.substr(at);
      EXPECT_EQ(JsonPlainRunEnd(text, 0), at) << "at " << at;
      EXPECT_EQ(JsonPlainRunEnd(text, at + 1), text.size()) << "after " << at;
    }
  }
  EXPECT_EQ(JsonPlainRunEnd("", 0), 0u);
  EXPECT_EQ(JsonPlainRunEnd("abc\x7f", 0), 4u);  // DEL needs no escape
}

}  // namespace
}  // namespace orvell
