/*
 * Checks the text of server-sent events and the parsing of options carried in a subscription name.
 */
#include "realtime/sse.h"

#include <gtest/gtest.h>

#include "realtime/subscription_options.h"

namespace orvell::realtime {
namespace {

TEST(FormatSse, WritesOneDataLinePerLine) {
  struct Case {
    std::string data;
    std::string expected;
  };
  // A CRLF pair counts as one break, and a trailing break yields a final empty data line. Empty
  // data still gets its data line.
  const Case cases[] = {
      {R"({"a":1})", "id:c1\nevent:posts/*\ndata:{\"a\":1}\n\n"},
      {"one\ntwo", "id:c1\nevent:posts/*\ndata:one\ndata:two\n\n"},
      {"one\r\ntwo\rthree", "id:c1\nevent:posts/*\ndata:one\ndata:two\ndata:three\n\n"},
      {"", "id:c1\nevent:posts/*\ndata:\n\n"},
      {"end\n", "id:c1\nevent:posts/*\ndata:end\ndata:\n\n"},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(FormatSse("c1", Message{"posts/*", item.data}), item.expected) << item.data;
  }
}

TEST(FormatSse, LineBreaksNeverLeaveTheNameOrId) {
  // Breaks are removed from the id and name, so "event:x" cannot start a field of its own.
  EXPECT_EQ(FormatSse("c\n1", Message{"a\r\nevent:x", "d"}), "id:c1\nevent:aevent:x\ndata:d\n\n");
  EXPECT_TRUE(HasLineBreak("a\nb"));
  EXPECT_TRUE(HasLineBreak("a\rb"));
  EXPECT_FALSE(HasLineBreak("posts/*?options=%0A"));
}

TEST(SubscriptionOptions, ParsesQueryAndHeaders) {
  auto options = ParseSubscriptionOptions(
      "posts/*?options=%7B%22query%22%3A%7B%22expand%22%3A%22author%22%2C%22n%22%3A5%7D%2C"
      "%22headers%22%3A%7B%22X-Token%22%3A%22t%22%7D%7D");
  EXPECT_EQ(options.Query("expand"), "author");
  EXPECT_EQ(options.Query("n"), "5");
  // Header names are lowercased and their dashes become underscores.
  EXPECT_EQ(options.headers.at("x_token"), "t");
  // Missing options, invalid JSON, an array in place of an object and a bad escape all give empty
  // options.
  for (const char* text : {"posts/*", "posts/*?options=notjson", "posts/*?options=%5B1%5D", "%zz?options={"}) {
    auto empty = ParseSubscriptionOptions(text);
    EXPECT_TRUE(empty.query.empty() && empty.headers.empty()) << text;
  }
  // The key ignores the topic and treats the number 1 like the string "1".
  EXPECT_EQ(ParseSubscriptionOptions("a?options=%7B%22query%22%3A%7B%22x%22%3A%221%22%7D%7D").Key(),
            ParseSubscriptionOptions("b?options=%7B%22query%22%3A%7B%22x%22%3A1%7D%7D").Key());
}

}  // namespace
}  // namespace orvell::realtime
