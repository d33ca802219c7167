/*
 * Tests emptying a collection: records must go through the normal delete, so that cascades run,
 * and views must be refused.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/collection_truncate.h"
#include "records_test_app.h"

namespace orvell {
namespace {

using records_test::RecordsAppTest;

TEST_F(RecordsAppTest, TruncateDeletesEveryRecordThroughTheNormalDelete) {
  CollectionPtr authors = Define("base", "authors", R"([{"name": "name", "type": "text"}])");
  ASSERT_TRUE(authors);
  // The doubled braces are fmt escapes that come out as single ones.
  CollectionPtr books = Define("base", "books", fmt::format(R"([{{"name": "author", "type": "relation",
      "collectionId": "{}", "maxSelect": 1, "cascadeDelete": true}}])", authors->id()));
  ASSERT_TRUE(books);
  // More than one chunk of records.
  std::string first;
  for (int i = 0; i < 501; ++i) {
    RecordPtr author = Create(authors, R"({"name": "a"})");
    // Keeps one author's id so that a book can point at it; with cascadeDelete set, that book
    // disappears only if truncation deletes through the record layer.
    if (first.empty()) first = author->id();
  }
  Create(books, fmt::format(R"({{"author": "{}"}})", first));

  auto truncated = TruncateCollection(app(), *authors);
  ASSERT_TRUE(truncated) << truncated.error().message();
  EXPECT_EQ(Column("SELECT count(*) FROM authors"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Column("SELECT count(*) FROM books"), (std::vector<std::string>{"0"})) << "the delete cascades";
}

TEST_F(RecordsAppTest, TruncateRefusesViews) {
  ASSERT_TRUE(Define("base", "authors", R"([{"name": "name", "type": "text"}])"));
  collections::Collection view = collections::NewViewCollection("names");
  view.view_query = "select id, name from authors";
  // The authors collection is saved first because the view's query selects from it. Truncating the
  // view must then fail with an error, not report success with nothing deleted.
  ASSERT_TRUE(Save(app(), view));
  auto truncated = TruncateCollection(app(), view);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(),
            "view collections cannot be truncated since they don't store their own records");
}

}  // namespace
}  // namespace orvell
