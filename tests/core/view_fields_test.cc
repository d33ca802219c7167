/*
 * These tests run view queries against a test application and check which collection fields the
 * result columns turn into. Most cases go through CreateViewFields, which returns a fields list or
 * an error, and Render flattens that list to one string so a table of queries can be compared with
 * plain text. The last test calls ParseViewQueryToFields to look at the source recorded behind
 * each column. The refusal test also reads the database afterwards, because a failed mapping must
 * leave neither a view nor changed rows behind.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collections/fields/json_field.h"
#include "collections/fields/number_field.h"
#include "collections/fields/relation_field.h"
#include "collections/fields/text_field.h"
#include "core/view_fields.h"
#include "view_test_app.h"

namespace orvell {
namespace {

using core_test::ViewTestApp;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string matches at every position and the loop
// would not end.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "name:type" with the settings that tell the mapping apart.
std::string Render(const collections::Field& field) {
  std::string out = field.name() + ":" + std::string(field.Type());
  if (const auto* text = dynamic_cast<const collections::TextField*>(&field)) {
    // Settings are added in a fixed order and only when they are set, so "id:text pk" means the
    // key flag is on and max is 0, while "title:text max=80" means the reverse.
    if (text->primary_key) out += " pk";
    if (text->max != 0) out += " max=" + std::to_string(text->max);
  } else if (const auto* number = dynamic_cast<const collections::NumberField*>(&field)) {
    if (number->only_int) out += " int";
  } else if (const auto* relation = dynamic_cast<const collections::RelationField*>(&field)) {
    out += "->" + relation->collection_id + " max=" + std::to_string(relation->max_select);
  } else if (const auto* json = dynamic_cast<const collections::JsonField*>(&field)) {
    out += " maxSize=" + std::to_string(json->max_size);
  }
  // The id prefix tells a field copied from a source collection from one made for the view.
  // `title` keeps max=80 and renders as clone, while cast(views as text) is a new text field and
  // does not.
  if (field.id().starts_with("_clone_")) out += " clone";
  return out;
}

std::string Render(const collections::FieldsList& fields) {
  std::string out;
  // Fields are joined in list order, so a comparison also fails when the right fields come in the
  // wrong order.
  for (const auto& field : fields) out += (out.empty() ? "" : " | ") + Render(*field);
  return out;
}

// SetUp of the base runs before each test here, so each one starts with the posts collection and
// its two rows.
class ViewFieldsTest : public ViewTestApp {};

// A plain column copies its field, and a second use of the key, as in `p.id as post`, becomes a
// single relation to posts. count gives an integer number and total a plain number; casts follow
// their target type. Other expressions fall back to json, as does `title` read through a subquery.
// The column named id becomes the text primary key whatever its source, even the number field
// `views`.
TEST_F(ViewFieldsTest, MapsQueryColumnsToFields) {
  struct Case {
    const char* query;
    const char* fields;  // "{posts}" stands for the posts collection id
  };
  const Case cases[] = {
      {"select id, title, author from posts",
       "id:text pk | title:text max=80 clone | author:relation->_kl_users_auth_ max=1 clone"},
      {"select p.id, p.id as post from posts p;", "id:text pk | post:relation->{posts} max=1"},
      {"SELECT p.id, u.email AS writer, p.title FROM posts p LEFT JOIN users u ON u.id = p.author",
       "id:text pk | writer:email clone | title:text max=80 clone"},
      {"select id, TITLE as headline, `views` from posts",
       "id:text pk | headline:text max=80 clone | views:number int clone"},
      {"select p.id, count(*) as total, total(p.views) as sum_total, sum(p.views) as s, avg(p.views) as a, "
       "max(p.views) as mx, min(views) as mn from posts p group by p.id",
       "id:text pk | total:number int | sum_total:number | s:json maxSize=1 | a:json maxSize=1 | "
       "mx:json maxSize=1 | mn:json maxSize=1"},
      {"select id, cast(views as text) as t, CAST( views AS INTEGER ) as i, cast(views as real) as r, "
       "cast(views as numeric) as n, cast(published as boolean) as b, cast(views as blob) as x from posts",
       "id:text pk | t:text | i:number int | r:number | n:number | b:bool | x:json maxSize=1"},
      {"select id, (title || '!') as shout, 'const' as c, published from posts",
       "id:text pk | shout:json maxSize=1 | c:json maxSize=1 | published:bool clone"},
      {"select (ROW_NUMBER() OVER()) as id, title from posts", "id:text pk | title:text max=80 clone"},
      {"select id, title from (select * from posts)", "id:text pk | title:json maxSize=1"},
      {"select views as id, title from posts", "id:text pk | title:text max=80 clone"},
  };
  // The expected text needs the id of the saved collection, which is read here and put in place of
  // "{posts}".
  std::string posts_id = Load("posts").id();
  for (const auto& c : cases) {
    auto fields = CreateViewFields(app(), c.query);
    // A failed mapping has no list to render, so the test stops here; a wrong rendering below
    // still lets the remaining queries run.
    ASSERT_TRUE(fields) << c.query << ": " << fields.error().message();
    EXPECT_EQ(Render(*fields), Replace(c.fields, "{posts}", posts_id)) << c.query;
  }
}

// The id column is matched by case, so `select ID` is refused like a query without an id.
TEST_F(ViewFieldsTest, RefusesQueriesThatCannotBackAView) {
  struct Case {
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"select * from posts", "dynamic column names are not supported"},
      {"select p.* from posts p", "dynamic column names are not supported"},
      {"select title from posts",
       "missing required id column (you can use `(ROW_NUMBER() OVER()) as id` if you don't have one)"},
      {"select ID from posts", "missing required id column"},
      {"select id from nowhere", "no such table: main.nowhere"},
      {"select id from posts; select id from users", "multiple statements are not supported"},
      {"select case when views > 1 then 1 else 0 end as hot, id from posts", "invalid identifier parts"},
  };
  for (const auto& c : cases) {
    auto fields = CreateViewFields(app(), c.query);
    ASSERT_FALSE(fields) << c.query;
    // Expected errors are fragments, so a case may give just the start of a longer message, as the
    // `ID` case does.
    EXPECT_NE(fields.error().message().find(c.error), std::string::npos) << c.query << ": "
                                                                         << fields.error().message();
  }
  // The two rows are those inserted by SetUp.
  EXPECT_EQ(Column("SELECT count(*) FROM posts"), std::vector<std::string>{"2"});
  EXPECT_EQ(Column("SELECT count(*) FROM sqlite_master WHERE type = 'view'"), std::vector<std::string>{"0"})
      << "temporary views are dropped on every path";
}

TEST_F(ViewFieldsTest, RecordsTheSourceOfEachColumn) {
  // posts has no field `nothing`, yet the mapping succeeds: an unknown column is recorded, not
  // refused.
  auto mapped = ParseViewQueryToFields(app(), "select p.id, p.title, p.nothing as n, 1 as one from posts p");
  ASSERT_TRUE(mapped) << mapped.error().message();
  const auto& title = mapped->at("title");
  ASSERT_NE(title.collection, nullptr);
  EXPECT_EQ(title.collection->name, "posts");
  ASSERT_NE(title.original, nullptr);
  EXPECT_EQ(title.original->name(), "title");
  // `original` is the collection's own field, not the copy placed in the view, so its id lacks the
  // clone prefix.
  EXPECT_FALSE(title.original->id().starts_with("_clone_"));

  const auto& unknown = mapped->at("n");
  ASSERT_NE(unknown.collection, nullptr) << "a missing field still records its collection";
  // A null `original` beside a set `collection` means the table was resolved but the field was
  // not, so code using the mapping must check both pointers separately.
  EXPECT_EQ(unknown.original, nullptr);
  EXPECT_EQ(Render(*unknown.field), "n:json maxSize=1");

  const auto& constant = mapped->at("one");
  ASSERT_NE(constant.collection, nullptr) << "\"1\" reads as a field of the main table, which posts lacks";
  EXPECT_EQ(constant.original, nullptr);
  EXPECT_EQ(Render(*constant.field), "one:json maxSize=1");
}

}  // namespace
}  // namespace orvell
