/*
 * Tests tracing a file shown by a view back to the stored record that holds it. SetUp builds a
 * base collection with two records, a view over it, and a second view over the first with renamed
 * columns. Find turns each lookup into one string, either collection/id or an error in angle
 * brackets, so the tables can compare both outcomes alike.
 */
#include <string>

#include <gtest/gtest.h>

#include "db/errors.h"
#include "view_test_app.h"
#include "views/view_file_record.h"

namespace orvell {
namespace {

using core_test::ViewTestApp;

// "docs" holds one file per record in "doc" and several in "gallery"; views
// (and views of views) show them under other names.
class ViewFileRecordTest : public ViewTestApp {
 protected:
  void SetUp() override {
    ViewTestApp::SetUp();
    collections::Collection docs = collections::NewBaseCollection("docs");
    ASSERT_TRUE(docs.fields.AddMarshaledJson(R"([
      {"type":"file","name":"doc","maxSelect":1},
      {"type":"file","name":"gallery","maxSelect":5}
    ])"));
    auto saved = Save(app(), docs);
    ASSERT_TRUE(saved) << saved.error().message();
    // d1 stores its gallery as a JSON array and d2 as a bare string, so lookups have to cope with
    // both forms.
    Exec("INSERT INTO docs (id, doc, gallery) VALUES ('d1', 'a.txt', '[\"g1.png\",\"g2.png\"]'), "
         "('d2', 'b.txt', 'g3.png')");
    ASSERT_TRUE(SaveViewCollection("all_docs", "select id, doc, gallery from docs"));
    ASSERT_TRUE(
        SaveViewCollection("renamed_docs", "select v.id, v.doc as file, v.gallery as pictures from all_docs v"));
  }

  std::string Find(std::string_view view, std::string_view field, std::string_view name) {
    auto found = FindRecordByViewFile(app(), view, field, name);
    if (!found) return "<" + found.error().message() + ">";
    return (*found)->collection()->name + "/" + (*found)->id();
  }
};

TEST_F(ViewFileRecordTest, FindsTheRecordThatHoldsTheFile) {
  struct Case {
    const char* view;
    const char* field;
    const char* file;
    std::string want;
  };
  // For renamed_docs the field is followed through two views: pictures is gallery in all_docs,
  // which is gallery in docs. The name g1.png"] is a real file name plus JSON punctuation and must
  // match nothing, since names are whole values and not pieces of the stored text.
  const Case cases[] = {
      {"all_docs", "doc", "a.txt", "docs/d1"},
      {"all_docs", "gallery", "g2.png", "docs/d1"},
      {"all_docs", "gallery", "g3.png", "docs/d2"},
      {"renamed_docs", "file", "b.txt", "docs/d2"},
      {"renamed_docs", "pictures", "g1.png", "docs/d1"},
      {"all_docs", "doc", "missing.txt", "<" + std::string(kNoRowsMessage) + ">"},
      {"all_docs", "gallery", "g1.png\"]", "<" + std::string(kNoRowsMessage) + ">"},
      {"all_docs", "nothing", "a.txt", "<no query file field found>"},
      {"docs", "doc", "a.txt", "<not a view collection>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.view, c.field, c.file), c.want) << c.view << "." << c.field;
}

TEST_F(ViewFileRecordTest, FollowsAtMostFiveViews) {
  std::string previous = "docs";
  // level1 reads docs and each later level reads the one before, so level N lies N views above the
  // stored files: level5 still resolves and level6 fails.
  for (int level = 1; level <= 6; ++level) {
    std::string name = "level" + std::to_string(level);
    ASSERT_TRUE(SaveViewCollection(name, "select id, doc from " + previous)) << name;
    previous = name;
  }
  EXPECT_EQ(Find("level5", "doc", "a.txt"), "docs/d1");
  EXPECT_EQ(Find("level6", "doc", "a.txt"), "<reached the max recursion level of view collection file field queries>");
}

}  // namespace
}  // namespace orvell
