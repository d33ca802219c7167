/*
 * Runs Pick over small JSON documents and checks either the reduced document or the error text.
 * Rows of a table feed one shared test body each; the body parses the row's data and its expected
 * result and compares them as JSON values, so the order of object members does not count. A
 * separate test covers what that comparison cannot show: the input stays as it was, and large
 * integers keep their digits.
 */
#include "picker/pick.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include <gtest/gtest.h>

namespace orvell::picker {
namespace {

// One row of the table. The data and expected members are JSON texts that the test body parses, so
// a row with a syntax error in either fails there and not in Pick.
struct PickCase {
  const char* name;
  const char* data;
  const char* fields;
  const char* expected;
};

// Holds both nested shapes that a path can meet: "author" is a single object and "tags" is a list
// of objects. The list rows show that a path such as expand.tags.name is applied to each element
// without an index.
const char* kRecord = R"({"id":"r1","title":"Hi","views":3,
  "expand":{"author":{"id":"a1","name":"Ann","email":"a@x.io"},"tags":[{"id":"t1","name":"x"},{"id":"t2","name":"y"}]}})";

class PickerTableTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickerTableTest, ReducesToTheNamedMembers) {
  const PickCase& c = GetParam();
  auto data = boost::json::parse(c.data);
  auto picked = Pick(data, c.fields);
  // ASSERT stops the test here, because the next line dereferences the result, which holds a value
  // only on success.
  ASSERT_TRUE(picked) << picked.error().message();
  EXPECT_EQ(*picked, boost::json::parse(c.expected)) << boost::json::serialize(*picked);
}

// Excerpts count characters after the tags are removed: "<p>Hello</p><p>wonderful world</p>" reads
// as "Hello wonderful world", and excerpt(10,true) keeps "Hello wond" and adds "...". When a path
// is repeated, the later entry replaces the earlier one, so "d:excerpt(3),d" returns the whole
// text. The lambda names each test after its row, so names must be unique and made of plain
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Fields, PickerTableTest,
    ::testing::Values(
        PickCase{"TopLevel", kRecord, "id,title", R"({"id":"r1","title":"Hi"})"},
        PickCase{"BlanksAroundNames", kRecord, " id , title ", R"({"id":"r1","title":"Hi"})"},
        PickCase{"NestedPath", kRecord, "expand.author.name", R"({"expand":{"author":{"name":"Ann"}}})"},
        PickCase{"NestedPathWithoutTheMember", R"({"id":"r1"})", "expand.author.name", R"({})"},
        PickCase{"StarKeepsOtherMembersWhole", kRecord, "*,expand.author.name",
                 R"({"id":"r1","title":"Hi","views":3,"expand":{"author":{"name":"Ann"}}})"},
        PickCase{"NestedStar", kRecord, "id,expand.author.*", R"({"id":"r1","expand":{"author":{"id":"a1","name":"Ann","email":"a@x.io"}}})"},
        PickCase{"WholeMemberWinsOverDeeperPath", R"({"title":{"x":1,"y":2},"z":1})", "title,title.x",
                 R"({"title":{"x":1,"y":2}})"},
        PickCase{"DeeperPathFirstThenWhole", R"({"title":{"x":1,"y":2},"z":1})", "title.x,title",
                 R"({"title":{"x":1,"y":2}})"},
        PickCase{"ListOfObjectsInsideARecord", kRecord, "expand.tags.name",
                 R"({"expand":{"tags":[{"name":"x"},{"name":"y"}]}})"},
        PickCase{"TopLevelListOfObjects", R"([{"id":1,"a":2},{"id":3,"a":4}])", "id", R"([{"id":1},{"id":3}])"},
        PickCase{"ListWithLaterNonObjectsKeepsThem", R"([{"id":1,"a":2},7,"x"])", "id", R"([{"id":1},7,"x"])"},
        PickCase{"ListOfScalarsUntouched", R"([1,2,3])", "id", R"([1,2,3])"},
        PickCase{"ScalarUntouched", R"("text")", "id", R"("text")"},
        PickCase{"ListAnswerKeepsPaging",
                 R"({"items":[{"id":"a","title":"A","x":1},{"id":"b","title":"B","x":2}],"page":1,"perPage":30,"totalItems":2,"totalPages":1})",
                 "id,title",
                 R"({"items":[{"id":"a","title":"A"},{"id":"b","title":"B"}],"page":1,"perPage":30,"totalItems":2,"totalPages":1})"},
        PickCase{"OnlyCommasAndBlanksKeepAll", kRecord, " , ,, ", kRecord},
        PickCase{"RepeatedPathTakesTheLater", R"({"d":"<p>Hello world</p>"})", "d:excerpt(3),d", R"({"d":"<p>Hello world</p>"})"},
        PickCase{"ModifierOnStarAppliesToEveryOtherMember", R"({"a":"<b>one two</b>","b":"<i>three</i>","n":5})",
                 "*:excerpt(3,true)", R"({"a":"one...","b":"thr...","n":5})"},
        PickCase{"ModifierOnNonTextLeavesIt", R"({"n":12345})", "n:excerpt(2)", R"({"n":12345})"},
        PickCase{"ExcerptInsideList",
                 R"({"items":[{"d":"<p>Hello</p><p>wonderful world</p>"}],"page":1,"perPage":1,"totalItems":1,"totalPages":1})",
                 "d:excerpt(10,true)",
                 R"({"items":[{"d":"Hello wond..."}],"page":1,"perPage":1,"totalItems":1,"totalPages":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number is 2^53 + 1, which a double cannot hold; a detour through floating point would print
// it ending in 992.
TEST(PickerTest, LeavesTheInputUntouchedAndKeepsLargeIntegers) {
  auto data = boost::json::parse(R"({"id":9007199254740993,"x":1})");
  // A deep copy taken before the call, so a change made in place by Pick would show up as a
  // difference.
  auto before = data;
  auto picked = Pick(data, "id");
  ASSERT_TRUE(picked);
  EXPECT_EQ(data, before);
  EXPECT_EQ(boost::json::serialize(*picked), R"({"id":9007199254740993})");
}

struct ErrorCase {
  const char* fields;
  const char* message;
};

class PickerErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The record has no member "d", yet each row must fail, so the errors come from the field
// expression itself and not from the data it is applied to.
TEST_P(PickerErrorTest, RefusesMalformedFields) {
  auto picked = Pick(boost::json::parse(kRecord), GetParam().fields);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message(), GetParam().message);
}

// Messages are compared in full, so rewording one breaks its row. In the last row the message
// quotes only "d:excerpt(10": the part before the comma was already split off as a complete entry.
INSTANTIATE_TEST_SUITE_P(
    Errors, PickerErrorTest,
    ::testing::Values(ErrorCase{"d:excerpt(0)", "max argument must be > 0"},
                      ErrorCase{"d:excerpt(-5)", "max argument must be > 0"},
                      ErrorCase{"d:excerpt(abc)", "max argument must be > 0"},
                      ErrorCase{"d:excerpt()", "max argument is required - expected (max, withEllipsis?)"},
                      ErrorCase{"d:excerpt(1,2,3)", "too many arguments - expected (max, withEllipsis?)"},
                      ErrorCase{"d:shout(1)", "missing or invalid modifier \"shout\""},
                      ErrorCase{"d:", "invalid or empty modifier expression \"\""},
                      ErrorCase{"id,d:excerpt(10", "unbalanced parenthesis or quoted expression: \"d:excerpt(10\""}));

}  // namespace
}  // namespace orvell::picker
