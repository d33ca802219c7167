/*
 * Checks the conversion of a mail message to JSON and back. Reading JSON updates an existing
 * message in place, so the tests start from one filled sample and compare whole messages through
 * their JSON form.
 */
#include "jsvm/message_json.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

mail::Message Sample() {
  mail::Message message;
  message.from = {"Orchard", "hello@orchard.test"};
  message.to = {{"", "ann@example.com"}};
  message.subject = "Hi";
  message.html = "<p>Hi</p>";
  message.headers = {{"X-One", "1"}};
  message.attachments = {{"a.txt", "bytes"}};
  return message;
}

TEST(MessageJson, RoundTripsAndKeepsAbsentMembers) {
  mail::Message message = Sample();
  ASSERT_TRUE(MessageFromJson(MessageToJson(message), message));
  EXPECT_EQ(MessageToJson(message), MessageToJson(Sample()));

  // A list that is present replaces the old one, so `to` holds bob alone and not ann as well. The
  // members left out, `html` and `attachments`, keep their sample values.
  ASSERT_TRUE(MessageFromJson(json::parse(R"({"subject":"Changed","to":["bob@example.com"],"cc":null})"), message));
  EXPECT_EQ(message.subject, "Changed");
  ASSERT_EQ(message.to.size(), 1u);
  EXPECT_EQ(message.to[0].address, "bob@example.com");
  EXPECT_TRUE(message.cc.empty());
  EXPECT_EQ(message.html, "<p>Hi</p>");
  EXPECT_EQ(message.attachments.at("a.txt"), "bytes");
}

// Four of the cases put a valid subject beside the wrong member. If it were applied before the
// error was found, "ok" would replace "Hi" and the comparison with a new sample would fail.
TEST(MessageJson, WrongTypesFailAndChangeNothing) {
  const char* cases[] = {
      R"("not an object")",
      R"({"subject":"ok","to":"ann@example.com"})",
      R"({"subject":"ok","to":[1]})",
      R"({"subject":5})",
      R"({"subject":"ok","headers":{"X-Two":2}})",
      R"({"subject":"ok","from":7})",
  };
  for (const char* text : cases) {
    mail::Message message = Sample();
    EXPECT_FALSE(MessageFromJson(json::parse(text), message)) << text;
    EXPECT_EQ(MessageToJson(message), MessageToJson(Sample())) << text;
  }
}

}  // namespace
}  // namespace orvell::jsvm
