/*
 * Feeds fields to a FieldsList through Add, AddAt, marshaled JSON and database values, then checks
 * the order of names, the ids and the serialised text that come out. The helpers build owned
 * fields for the list to take and read its ids back, while expected generated ids are computed
 * here from the same CRC-32 of the field name. The last test leaves the list aside and sends one
 * field of each registered type through JSON and back.
 */
#include "collections/fields_list.h"

#include <zlib.h>

#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collections/fields/bool_field.h"
#include "collections/fields/number_field.h"
#include "collections/fields/text_field.h"

namespace orvell::collections {
namespace {

namespace json = boost::json;

// Gives the zlib CRC-32 of the bytes as unsigned decimal text, not hex, because that is the form
// that follows the type in a generated id.
std::string Crc(std::string_view text) {
  return std::to_string(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Builds a text field unless another type is asked for. Leaving the id empty is what makes the
// list derive one or take over the id of a field with the same name.
template <class T = TextField>
std::unique_ptr<Field> NewField(std::string name, std::string id = "") {
  auto field = std::make_unique<T>();
  field->set_name(std::move(name));
  field->set_id(std::move(id));
  return field;
}

std::vector<std::string> Ids(const FieldsList& list) {
  std::vector<std::string> ids;
  for (const auto& field : list) ids.push_back(field->id());
  return ids;
}

TEST(FieldsListTest, FieldsWithoutIdGetOneFromTypeAndName) {
  // Both entries lack an id and share type and name, so they arrive at the same id. The second
  // then replaces the first, which leaves one field with max 2.
  auto list = FieldsList::FromJson(json::parse(
      R"([{"type":"text","name":"title","max":1},{"type":"text","name":"title","max":2}])"));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id(), "text" + Crc("title"));
  EXPECT_EQ(dynamic_cast<const TextField&>((*list)[0]).max, 2);

  // A generated id that is taken by another field gets a numeric suffix.
  FieldsList taken;
  // This field has a different name but already holds the id that "title" would generate, so the
  // next Add meets an id clash and not a replacement by name.
  taken.Add(NewField("other", "text" + Crc("title")));
  taken.Add(NewField("title"));
  EXPECT_EQ(Ids(taken), (std::vector<std::string>{"text" + Crc("title"), "text" + Crc("title") + "2"}));
}

TEST(FieldsListTest, AddReplacesInPlaceAndAddAtMoves) {
  FieldsList list;
  list.Add(NewField("a", "1"));
  list.Add(NewField("b", "2"));
  list.Add(NewField("c", "3"));
  // The id alone decides the match here: id "2" is at index 1, and the new field takes that place
  // although its name and type both differ.
  list.Add(NewField<NumberField>("b2", "2"));
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"a", "b2", "c"}));
  EXPECT_EQ(list[1].Type(), "number");

  // Id "3" leaves index 2 and goes in at 0, so the list keeps three fields and the others shift
  // right.
  list.AddAt(0, NewField("c-moved", "3"));
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"c-moved", "a", "b2"}));
  // A position past the end appends.
  list.AddAt(99, NewField("a-end", "1"));
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"c-moved", "b2", "a-end"}));
  // A negative position behaves like Add: id "2" is already at index 1 and is replaced there.
  list.AddAt(-1, NewField("b-again", "2"));
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"c-moved", "b-again", "a-end"}));

  // A field without id replaces the field of the same name and takes its id.
  list.Add(NewField<BoolField>("a-end"));
  EXPECT_EQ(list.GetByName("a-end")->id(), "1");
  EXPECT_EQ(list.GetByName("a-end")->Type(), "bool");

  std::vector<std::unique_ptr<Field>> several;
  several.push_back(NewField("x", "x"));
  several.push_back(NewField("y", "y"));
  // The batch keeps its own order from the given index: x lands at 1, y at 2, and b-again moves
  // from 1 to 3.
  list.AddAt(1, std::move(several));
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"c-moved", "x", "y", "b-again", "a-end"}));

  list.RemoveById("x");
  list.RemoveByName("y");
  // Removing a name that is not in the list changes nothing.
  list.RemoveByName("missing");
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"c-moved", "b-again", "a-end"}));
  EXPECT_EQ(list.AsMap().size(), 3u);
}

TEST(FieldsListTest, MarshaledJsonIsAllOrNothing) {
  FieldsList list;
  // A single object is accepted as well as an array of objects.
  ASSERT_TRUE(list.AddMarshaledJson(R"({"type":"bool","name":"one"})"));
  ASSERT_TRUE(list.AddMarshaledJson(R"([{"type":"text","name":"two"},{"type":"number","name":"three"}])"));
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_TRUE(list.AddMarshaledJsonAt(0, R"({"type":"text","name":"zero"})"));
  EXPECT_EQ(list.FieldNames(), (std::vector<std::string>{"zero", "one", "two", "three"}));

  // The message is a fragment searched for in the error, so a row can leave out the parser's own
  // wording at the end.
  struct Case {
    const char* json;
    const char* message;
  };
  // In the first row the entry "four" is valid and comes before the broken one. The size check
  // after the loop would give 5 if entries were added as they are decoded.
  const Case bad[] = {
      {"[{\"type\":\"text\",\"name\":\"four\"},{\"type\":\"nope\"}]",
       "failed to unmarshal the provided JSON - expects array of objects or just single object: missing or unknown "
       "field type in {\"type\":\"nope\"}"},
      {"not json", "failed to unmarshal the provided JSON - expects array of objects or just single object: "},
      {"[{\"type\":5}]", "failed to unmarshal field type: "},
      {"[{\"type\":\"text\",\"max\":\"x\"}]", "failed to unmarshal field: "},
      {"[3]", "failed to unmarshal field type: not an object"},
  };
  for (const auto& c : bad) {
    auto added = list.AddMarshaledJson(c.json);
    ASSERT_FALSE(added) << c.json;
    EXPECT_NE(added.error().message().find(c.message), std::string::npos) << added.error().message();
  }
  EXPECT_EQ(list.size(), 4u) << "a failed decode adds nothing";
}

TEST(FieldsListTest, JsonAndDatabaseForms) {
  FieldsList list;
  auto number = std::make_unique<NumberField>();
  number->set_name("n");
  number->min = 1.5;
  list.Add(std::move(number));
  std::string text = list.String();
  // The exact text pins the member order, which is alphabetical, the null for a max that was not
  // set, and the id generated during Add.
  EXPECT_EQ(text,
            "[{\"help\":\"\",\"hidden\":false,\"id\":\"number" + Crc("n") +
                "\",\"max\":null,\"min\":1.5,\"name\":\"n\",\"onlyInt\":false,\"presentable\":false,\"required\":false,"
                "\"system\":false,\"type\":\"number\"}]");

  auto back = FieldsList::FromDbValue(DbValue(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->String(), text);
  // A blob with the same bytes reads like text, while an empty text and a database null both mean
  // a list without fields, not an error.
  EXPECT_EQ(FieldsList::FromDbValue(DbValue(Blob{text}))->String(), text);
  EXPECT_TRUE(FieldsList::FromDbValue(DbValue(std::string()))->empty());
  EXPECT_TRUE(FieldsList::FromDbValue(DbValue(nullptr))->empty());
  auto bad = FieldsList::FromDbValue(DbValue(std::string("{oops")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to unmarshal FieldsList value \"{oops\"");
  // A column value of another kind, such as an integer, is refused.
  EXPECT_FALSE(FieldsList::FromDbValue(DbValue(int64_t{5})));

  // Copies are deep.
  FieldsList copy = *back;
  // Writes through a reference into the copy. If the two lists shared field objects, the 1.5 in
  // the source list would become 9.
  dynamic_cast<NumberField&>(copy[0]).min = 9;
  EXPECT_EQ(*dynamic_cast<const NumberField&>((*back)[0]).min, 1.5);
}

TEST(FieldsListTest, EveryBuiltinTypeRoundTrips) {
  const auto& registry = BuiltinFieldRegistry();
  // Types are listed in alphabetical order, so a new built-in type has to be added to this list at
  // its sorted place.
  EXPECT_EQ(registry.Types(), (std::vector<std::string>{"autodate", "bool", "date", "editor", "email", "file",
                                                        "geoPoint", "json", "number", "password", "relation",
                                                        "select", "text", "url"}));
  for (const auto& type : registry.Types()) {
    auto field = registry.Create(type);
    field->set_name("f");
    field->set_id("id1");
    json::object object = FieldToJson(*field);
    EXPECT_EQ(object.at("type").as_string(), type);
    // Autodate is the one type whose JSON form has no help member.
    EXPECT_EQ(object.contains("help"), type != "autodate") << type;
    auto back = FieldFromJson(object);
    ASSERT_TRUE(back) << type;
    // Compares serialised text, so a member lost or changed on the way back shows up whatever the
    // concrete type is.
    EXPECT_EQ(json::serialize(FieldToJson(**back)), json::serialize(object)) << type;
  }
}

}  // namespace
}  // namespace orvell::collections
