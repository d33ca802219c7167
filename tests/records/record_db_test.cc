/*
 * Drives stored records through a test app: saving, deleting with relation cleanup, expanding
 * relations and submitting upsert forms. The fixtures build on each other: the base one looks up
 * the users collection, and the ones for cascades and expansions define linked collections on top
 * of it. Tests often read a row back with Find or Column after a change, so they check what the
 * database holds and not just the object in memory. Where a test needs a state that the record
 * calls would not produce, it writes it with plain SQL through Exec.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "db/persistence.h"
#include "records/record_expand.h"
#include "records/record_upsert.h"
#include "records_test_app.h"
#include "router/api_error.h"

namespace orvell {
namespace {

using core_test::ErrorAt;
using records_test::RecordsAppTest;

// Shared base of the fixtures below; a derived SetUp has to call this one first, since it prepares
// both the app and users_.
class RecordDbTest : public RecordsAppTest {
 protected:
  void SetUp() override {
    RecordsAppTest::SetUp();
    users_ = app().FindCachedCollectionByNameOrId("users").value();
  }

  // The values go into the JSON text without escaping, so an argument must not contain quotes or
  // backslashes. The password is used twice because the confirmation has to match it. Doubled
  // braces are how fmt writes a literal brace.
  RecordPtr CreateUser(std::string_view id, std::string_view email, std::string_view password = "1234567890") {
    return Create(users_, fmt::format(R"({{"id":"{}","email":"{}","password":"{}","passwordConfirm":"{}"}})", id,
                                      email, password, password));
  }

  CollectionPtr users_;
};

// Covers a full round trip first, then a partial save made from a record that has gone stale.
TEST_F(RecordDbTest, SavesLoadsAndWritesOnlyChangedColumns) {
  auto posts = Define("base", "posts", R"([{"type":"text","name":"title"},{"type":"number","name":"views"},
                                          {"type":"json","name":"meta"}])");
  RecordPtr post = Create(posts, R"({"id":"p1abcdefghijklm","title":"hello","views":3,"meta":{"b":1,"a":[2]}})");
  EXPECT_FALSE(post->IsNew());

  RecordPtr loaded = Find("posts", "p1abcdefghijklm");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetString("title"), "hello");
  EXPECT_EQ(loaded->GetInt("views"), 3);
  // The members are written as b before a, so an export that sorted them would return a different
  // text and fail the next check.
  Exec(R"(UPDATE posts SET meta = '{"b":1,"a":[2]}')");
  EXPECT_EQ(boost::json::serialize(Find("posts", "p1abcdefghijklm")->PublicExport().at("meta")), R"({"b":1,"a":[2]})")
      << "stored JSON keeps its own member order";

  // A column changed behind the record's back stays as it is when the
  // record saves only its own changes.
  Exec("UPDATE posts SET views = 99 WHERE id = 'p1abcdefghijklm'");
  // The record was loaded with views at 3 while the row now holds 99. A save that wrote all
  // columns would put the 3 back, so the switch has to be set before Save.
  loaded->IgnoreUnchangedFields(true);
  loaded->Set("title", "changed");
  ASSERT_TRUE(Save(app(), *loaded));
  // Joining both columns checks two things in one string: the new title was written and the 99
  // survived.
  EXPECT_EQ(Column("SELECT title || '|' || views FROM posts"), (std::vector<std::string>{"changed|99"}));
}

// The conflict is found by the database index on the name column, and the save has to turn that
// failure into an error filed under the field "name", where a caller can show it.
TEST_F(RecordDbTest, UniqueIndexFailuresBecomeFieldErrors) {
  auto tags = Define("base", "tags", R"([{"type":"text","name":"name"}])",
                     {"CREATE UNIQUE INDEX idx_tags_name ON tags (name)"});
  Create(tags, R"({"name":"go"})");
  // Built by hand and saved directly, because here the result of the failing Save is what the test
  // needs.
  RecordPtr duplicate = Record::New(tags);
  duplicate->Set("name", "go");
  auto saved = Save(app(), *duplicate);
  ASSERT_FALSE(saved);
  const auto* error = ErrorAt(saved.error(), "name");
  // ErrorAt gives a null pointer when nothing is filed under the key, so this must stop the test
  // before the code is read.
  ASSERT_NE(error, nullptr) << saved.error().message();
  EXPECT_EQ(error->code, "validation_not_unique");
}

// Follows the token key through three saves: a new password changes it, a new name leaves it alone
// and a new email changes it again. The local key holds the value that the next step compares
// with.
TEST_F(RecordDbTest, PasswordOrEmailChangesRefreshTheTokenKey) {
  RecordPtr user = CreateUser("u1abcdefghijklm", "a@example.com");
  std::string key = user->TokenKey();
  ASSERT_FALSE(key.empty());
  EXPECT_TRUE(user->ValidatePassword("1234567890"));

  user->SetPassword("another password");
  ASSERT_TRUE(Save(app(), *user));
  EXPECT_NE(user->TokenKey(), key);
  // The password save produced a new key, so the remembered one is replaced before the next two
  // steps use it.
  key = user->TokenKey();

  // Loads the user afresh, so the following save starts from the stored row and not from an object
  // on which a password was just set.
  user = Find("users", "u1abcdefghijklm");
  user->Set("name", "no token change");
  ASSERT_TRUE(Save(app(), *user));
  EXPECT_EQ(Find("users", "u1abcdefghijklm")->TokenKey(), key);

  user->SetEmail("b@example.com");
  ASSERT_TRUE(Save(app(), *user));
  EXPECT_NE(Find("users", "u1abcdefghijklm")->TokenKey(), key);
}

// The two records live in different tables, so no primary key clash can occur between them; the
// rule that an id is used once across auth collections has to be checked by the save itself.
TEST_F(RecordDbTest, AuthIdsAreUniqueAcrossAuthCollections) {
  CreateUser("sameidabcdefghi", "a@example.com");
  RecordPtr superuser = Record::New(app().FindCachedCollectionByNameOrId("_superusers").value());
  superuser->Load(boost::json::parse(R"({"id":"sameidabcdefghi","email":"s@example.com","password":"1234567890"})")
                      .as_object());
  auto saved = Save(app(), *superuser);
  ASSERT_FALSE(saved);
  const auto* error = ErrorAt(saved.error(), "id");
  ASSERT_NE(error, nullptr) << saved.error().message();
  EXPECT_EQ(error->code, "validation_invalid_auth_id");
}

// The refusal depends on how many superusers exist at the time of the call: the same record is
// refused while it is alone and deleted once a second one is stored.
TEST_F(RecordDbTest, TheOnlySuperuserCannotBeDeleted) {
  auto superusers = app().FindCachedCollectionByNameOrId("_superusers").value();
  RecordPtr first = Create(superusers, R"({"email":"s1@example.com","password":"1234567890"})");
  EXPECT_TRUE(first->Verified()) << "superusers are always verified";
  auto refused = Delete(app(), *first);
  ASSERT_FALSE(refused);
  // The refusal is converted to its API form here, since the status and the text shown to a client
  // are part of what is being checked.
  router::ApiError api_error = router::ToApiError(refused.error());
  EXPECT_EQ(api_error.status(), 400);
  EXPECT_EQ(api_error.message(), "You can't delete the only existing superuser.");

  // This raises the count to two. The object from the refused delete is used again below, so a
  // refusal must leave it usable.
  RecordPtr second = Create(superusers, R"({"email":"s2@example.com","password":"1234567890"})");
  EXPECT_TRUE(Delete(app(), *first));
}

// Whether the lookup ignores case follows from the email index of the collection: users has its
// default index and misses the differently cased address, while members declares COLLATE NOCASE
// and finds it.
TEST_F(RecordDbTest, FindsAuthRecordsByEmailIgnoringCaseWithNocaseIndex) {
  CreateUser("u1abcdefghijklm", "Mixed@Example.com");
  EXPECT_FALSE(FindAuthRecordByEmail(app(), "users", "mixed@example.COM")) << "the default index is case-sensitive";
  auto members = Define("auth", "members", "[]", {"CREATE UNIQUE INDEX idx_members_email ON members (email COLLATE NOCASE)"});
  Create(members, R"({"id":"m1abcdefghijklm","email":"Mixed@Example.com","password":"1234567890"})");
  auto found = FindAuthRecordByEmail(app(), "members", "mixed@example.COM");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ((*found)->id(), "m1abcdefghijklm");

  // An unknown field name must be reported as an error of its own, with the name in the text, and
  // not look like a search that matched nothing.
  auto invalid = FindFirstRecordByData(app(), "users", "nope", std::string("x"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid or missing field nope");
  EXPECT_FALSE(FindAuthRecordByEmail(app(), "_mfas", "x"));
}

// --- delete cascade -----------------------------------------------------------

class CascadeTest : public RecordDbTest {
 protected:
  // Links books to authors in three ways: owner deletes the book along with its author, editors is
  // a list that loses the id, and reviewer is a single optional value that is emptied. Authors
  // must be defined first, because its id is written into the relation fields.
  void SetUp() override {
    RecordDbTest::SetUp();
    authors_ = Define("base", "authors", R"([{"type":"text","name":"name"}])");
    // The index in {0} puts the same collection id into all three fields from one argument.
    std::string fields = fmt::format(R"([
      {{"type":"relation","name":"owner","collectionId":"{0}","maxSelect":1,"cascadeDelete":true}},
      {{"type":"relation","name":"editors","collectionId":"{0}","maxSelect":5}},
      {{"type":"relation","name":"reviewer","collectionId":"{0}","maxSelect":1,"required":false}}])",
                                     authors_->id());
    books_ = Define("base", "books", fields);
  }
  CollectionPtr authors_;
  CollectionPtr books_;
};

// Deleting a1 touches both books differently. b1 is owned by a1 and goes with it; b2 is owned by
// a2 and stays, but loses a1 from editors and from reviewer.
TEST_F(CascadeTest, RemovesEveryReferenceAndCascadesDeletes) {
  Create(authors_, R"({"id":"a1aaaaaaaaaaaaa"})");
  Create(authors_, R"({"id":"a2aaaaaaaaaaaaa"})");
  Create(books_, R"({"id":"b1aaaaaaaaaaaaa","owner":"a1aaaaaaaaaaaaa","editors":["a2aaaaaaaaaaaaa"]})");
  Create(books_, R"({"id":"b2aaaaaaaaaaaaa","owner":"a2aaaaaaaaaaaaa","editors":["a1aaaaaaaaaaaaa","a2aaaaaaaaaaaaa"],
                     "reviewer":"a1aaaaaaaaaaaaa"})");
  // A stored list holding the id twice must lose both.
  Exec(R"(UPDATE books SET editors = '["a1aaaaaaaaaaaaa","a1aaaaaaaaaaaaa","a2aaaaaaaaaaaaa"]' WHERE id = 'b2aaaaaaaaaaaaa')");

  ASSERT_TRUE(Delete(app(), *Find("authors", "a1aaaaaaaaaaaaa")));
  EXPECT_FALSE(Exists("books", "b1aaaaaaaaaaaaa")) << "the owner relation cascades";
  RecordPtr b2 = Find("books", "b2aaaaaaaaaaaaa");
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->GetStringSlice("editors"), std::vector<std::string>{"a2aaaaaaaaaaaaa"});
  EXPECT_EQ(b2->GetString("reviewer"), "");
  // Reads the column as text as well, which shows the list was rewritten in the row as a JSON
  // array and not merely filtered while the record was loaded.
  EXPECT_EQ(Column("SELECT editors FROM books WHERE id = 'b2aaaaaaaaaaaaa'"),
            std::vector<std::string>{R"(["a2aaaaaaaaaaaaa"])"});
}

// One author is referenced from two collections: optionally from books and by a required field
// without cascade from strict. The second reference can be neither cleared nor cascaded, so the
// delete has to fail as a whole.
TEST_F(CascadeTest, RequiredReferencesRefuseTheDeleteAndKeepEverything) {
  auto strict = Define("base", "strict", fmt::format(R"([{{"type":"relation","name":"must","collectionId":"{}",
                                                         "maxSelect":1,"required":true}}])",
                                                     authors_->id()));
  Create(authors_, R"({"id":"a1aaaaaaaaaaaaa"})");
  Create(books_, R"({"id":"b1aaaaaaaaaaaaa","editors":["a1aaaaaaaaaaaaa"]})");
  Create(strict, R"({"id":"s1aaaaaaaaaaaaa","must":"a1aaaaaaaaaaaaa"})");

  auto refused = Delete(app(), *Find("authors", "a1aaaaaaaaaaaaa"));
  ASSERT_FALSE(refused);
  // Searches for a part of the message, since the text may have more around it; that part must
  // name the blocking record and its collection.
  EXPECT_NE(refused.error().message().find("part of a required reference in record s1aaaaaaaaaaaaa (strict collection)"),
            std::string::npos)
      << refused.error().message();
  EXPECT_TRUE(Exists("authors", "a1aaaaaaaaaaaaa"));
  // On its own this optional reference would have been cleared. Finding a1 still in the list shows
  // that no partial cleanup stays behind, whichever collection is handled first.
  EXPECT_EQ(Find("books", "b1aaaaaaaaaaaaa")->GetStringSlice("editors"), std::vector<std::string>{"a1aaaaaaaaaaaaa"})
      << "the whole delete rolled back";
}

// The parent relation points to its own collection, so a delete can come back to the record it
// started from. If that record were not skipped, the self reference below could send the cascade
// round in a circle.
TEST_F(CascadeTest, SelfReferencesSkipTheDeletedRecord) {
  auto nodes = Define("base", "nodes", R"([{"type":"text","name":"name"}])");
  // The relation needs the id of the collection it belongs to, which is known only after Define.
  // The field is therefore added to a copy, and saving the copy is a second step.
  collections::Collection changed = *nodes;
  ASSERT_TRUE(changed.fields.AddMarshaledJson(fmt::format(
      R"({{"type":"relation","name":"parent","collectionId":"{}","maxSelect":1,"cascadeDelete":true}})", nodes->id())));
  ASSERT_TRUE(Save(app(), changed));
  // The pointer from Define still describes the collection without the parent field, so it is
  // fetched again before records are created with a parent.
  nodes = app().FindCachedCollectionByNameOrId("nodes").value();
  Create(nodes, R"({"id":"n1aaaaaaaaaaaaa"})");
  Create(nodes, R"({"id":"n2aaaaaaaaaaaaa","parent":"n1aaaaaaaaaaaaa"})");
  Create(nodes, R"({"id":"n3aaaaaaaaaaaaa","parent":"n2aaaaaaaaaaaaa"})");
  // Makes n1 its own parent. The cascade from n1 then meets n1 itself and n2, and n2 leads on to
  // n3, which leaves a count of 0.
  Exec("UPDATE nodes SET parent = id WHERE id = 'n1aaaaaaaaaaaaa'");
  ASSERT_TRUE(Delete(app(), *Find("nodes", "n1aaaaaaaaaaaaa")));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM nodes"), std::vector<std::string>{"0"}) << "the chain cascades";
}

// --- expansion ---------------------------------------------------------------

class ExpandTest : public RecordDbTest {
 protected:
  // Builds a chain from posts to people to orgs. Each collection is defined after the one it
  // points to, as the relation field needs the target's id, and records are created in the same
  // order. Bob has no org and p2 has no readers, so empty relations occur on the way. The readers
  // of p1 are listed as u2, u1, the reverse of id order, which lets a test tell the relation's
  // order from the table's.
  void SetUp() override {
    RecordDbTest::SetUp();
    orgs_ = Define("base", "orgs", R"([{"type":"text","name":"name"}])");
    people_ = Define("base", "people", fmt::format(R"([{{"type":"text","name":"name"}},
        {{"type":"relation","name":"org","collectionId":"{}","maxSelect":1}}])",
                                                   orgs_->id()));
    posts_ = Define("base", "posts", fmt::format(R"([{{"type":"text","name":"title"}},
        {{"type":"relation","name":"author","collectionId":"{0}","maxSelect":1}},
        {{"type":"relation","name":"readers","collectionId":"{0}","maxSelect":9}}])",
                                                 people_->id()));
    Create(orgs_, R"({"id":"o1aaaaaaaaaaaaa","name":"acme"})");
    Create(people_, R"({"id":"u1aaaaaaaaaaaaa","name":"ann","org":"o1aaaaaaaaaaaaa"})");
    Create(people_, R"({"id":"u2aaaaaaaaaaaaa","name":"bob"})");
    Create(posts_, R"({"id":"p1aaaaaaaaaaaaa","author":"u1aaaaaaaaaaaaa","readers":["u2aaaaaaaaaaaaa","u1aaaaaaaaaaaaa"]})");
    Create(posts_, R"({"id":"p2aaaaaaaaaaaaa","author":"u1aaaaaaaaaaaaa"})");
  }

  // The filter sets no order, so callers must pick a post by its id and not by its position.
  std::vector<RecordPtr> Posts() {
    return FindAllRecords(app(), "posts", {"[[id]] IN ('p1aaaaaaaaaaaaa','p2aaaaaaaaaaaaa')"}).value();
  }

  CollectionPtr orgs_, people_, posts_;
};

// Expands forward relations for two posts together with a counting fetch function, then back
// relations for one person with the default fetch.
TEST_F(ExpandTest, ExpandsSingleMultipleNestedAndBackRelations) {
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  int fetches = 0;
  // Passes each request on to the normal lookup and counts it, so the number of calls reflects how
  // the ids of several records are gathered into one request.
  ExpandFetchFunc counting = [&](const CollectionPtr& collection, const std::vector<std::string>& ids) {
    ++fetches;
    return FindRecordsByIds(app(), collection, ids);
  };
  auto failed = ExpandRecords(app(), posts, {"author.org", "author", " readers "}, counting);
  EXPECT_TRUE(failed.empty());
  // The three are people for author, orgs for author.org and people for readers. The plain
  // "author" entry adds none, since the longer path already covers it, and the two posts share
  // each request.
  EXPECT_EQ(fetches, 3) << "one fetch per path level for all records";

  RecordPtr p1 = posts[0]->id() == "p1aaaaaaaaaaaaa" ? posts[0] : posts[1];
  auto json = p1->PublicExport();
  const auto& expand = json.at("expand").as_object();
  EXPECT_TRUE(expand.at("author").is_object());
  EXPECT_EQ(expand.at("author").at("expand").at("org").at("name"), "acme");
  ASSERT_TRUE(expand.at("readers").is_array());
  EXPECT_EQ(expand.at("readers").as_array()[0].at("id"), "u2aaaaaaaaaaaaa") << "in the relation's order";

  // A back relation is named by the referring collection and its field. Ann is the author of p1
  // and p2 but a reader of p1 alone, hence the sizes 2 and 1.
  RecordPtr person = Find("people", "u1aaaaaaaaaaaaa");
  EXPECT_TRUE(ExpandRecord(app(), person, {"posts_via_author", "posts_via_readers"}).empty());
  EXPECT_EQ(person->ExpandedAll("posts_via_author").size(), 2u);
  EXPECT_EQ(person->ExpandedAll("posts_via_readers").size(), 1u);
  // Exported as an array even though each post names a single author, because many posts can point
  // to one person.
  EXPECT_TRUE(person->PublicExport().at("expand").at("posts_via_author").is_array());
}

// A bad path must not stop the others: "nope" is reported under its own key while "author" is
// still expanded. The empty readers relation is no failure and simply adds nothing to the output.
TEST_F(ExpandTest, MissingTargetsAndBadPathsAreReportedPerPath) {
  Exec("DELETE FROM people WHERE id = 'u2aaaaaaaaaaaaa'");
  RecordPtr p2 = Find("posts", "p2aaaaaaaaaaaaa");
  auto failed = ExpandRecord(app(), p2, {"readers", "nope", "author"});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.begin()->first, "nope");
  EXPECT_EQ(failed.begin()->second.message(), R"(couldn't find relation field "nope" in collection "posts")");
  auto json = p2->PublicExport();
  EXPECT_FALSE(json.at("expand").as_object().contains("readers")) << "no match leaves no key";
  EXPECT_TRUE(json.at("expand").as_object().contains("author"));
}

// Author and posts_via_author lead back to each other, so the data would allow a path of any
// length. The expansion has to end at kMaxExpandDepth, and stopping there is not reported as a
// failed path.
TEST_F(ExpandTest, CyclesStopAtTheDepthLimit) {
  RecordPtr p1 = Find("posts", "p1aaaaaaaaaaaaa");
  // posts -> author -> posts_via_author -> author -> ... seven levels.
  auto failed = ExpandRecord(app(), p1,
                             {"author.posts_via_author.author.posts_via_author.author.posts_via_author.author"});
  EXPECT_TRUE(failed.empty());
  RecordPtr level = p1;
  int depth = 0;
  // Walks down one branch and counts its levels: each turn takes the first expansion and, if that
  // is a list, its first record. The walk ends at a record with nothing expanded.
  while (level) {
    // A local copy, so the reference taken from it below stays valid while level is replaced.
    auto map = level->Expand();
    if (map.empty()) break;
    ++depth;
    const auto& value = map.begin()->second;
    level = std::holds_alternative<RecordPtr>(value) ? std::get<RecordPtr>(value)
                                                     : std::get<std::vector<RecordPtr>>(value).front();
  }
  EXPECT_EQ(depth, kMaxExpandDepth);
}

// "author" is dropped as the start of "author.org", " .tags. " loses its blanks and dots and then
// matches the later "tags", and the empty entry disappears. The remaining paths keep the order in
// which they first came.
TEST(NormalizeExpandsTest, DropsCoveredAndDuplicateEntries) {
  EXPECT_EQ(NormalizeExpands({"author.org", "author", " .tags. ", "", "tags", "author.org"}),
            (std::vector<std::string>{"author.org", "tags"}));
}

// --- upsert form ------------------------------------------------------------------

class UpsertTest : public RecordDbTest {};

// The rows run in order against one stored user and build on each other. The manager row sets the
// password to "abcdefghijk" without the old one, and the last row gives exactly that as
// oldPassword to set "0987654321". Moving or removing the manager row would make the last one
// fail.
TEST_F(UpsertTest, OrdinaryCallersCannotChangeEmailOrPasswordWithoutTheOldOne) {
  CreateUser("u1aaaaaaaaaaaaa", "a@example.com");
  struct Case {
    RecordUpsert::Access access;
    const char* data;
    const char* failing_key;  // nullptr: succeeds
  };
  const std::vector<Case> cases = {
      {RecordUpsert::Access::kOrdinary, R"({"email":"new@example.com"})", "email"},
      {RecordUpsert::Access::kSuperuser, R"({"email":"new2@example.com"})", nullptr},
      {RecordUpsert::Access::kOrdinary, R"({"verified":true})", "verified"},
      {RecordUpsert::Access::kOrdinary, R"({"password":"abcdefghijk","passwordConfirm":"abcdefghijk"})", "oldPassword"},
      {RecordUpsert::Access::kOrdinary,
       R"({"password":"abcdefghijk","passwordConfirm":"abcdefghijk","oldPassword":"wrong-one"})", "oldPassword"},
      {RecordUpsert::Access::kOrdinary, R"({"password":"abcdefghijk","passwordConfirm":"other-text"})",
       "passwordConfirm"},
      {RecordUpsert::Access::kManager, R"({"password":"abcdefghijk","passwordConfirm":"abcdefghijk"})", nullptr},
      {RecordUpsert::Access::kOrdinary,
       R"({"password":"0987654321","passwordConfirm":"0987654321","oldPassword":"abcdefghijk"})", nullptr},
  };
  for (const auto& test : cases) {
    // Each row starts from the stored user, so values loaded into a form that was refused do not
    // reach the next row.
    RecordUpsert form(app(), Find("users", "u1aaaaaaaaaaaaa"));
    // A new form has ordinary access, so the ordinary rows need no call here.
    if (test.access == RecordUpsert::Access::kManager) form.GrantManagerAccess();
    if (test.access == RecordUpsert::Access::kSuperuser) form.GrantSuperuserAccess();
    form.Load(boost::json::parse(test.data).as_object());
    auto submitted = form.Submit();
    if (test.failing_key == nullptr) {
      // The text after << is evaluated only if the check fails, so error() is not asked for after
      // a successful submit.
      EXPECT_TRUE(submitted) << test.data << ": " << submitted.error().message();
    } else {
      ASSERT_FALSE(submitted) << test.data;
      // Looks for one key and allows others beside it: the row with the mismatched confirmation
      // also lacks the old password, but only "passwordConfirm" is required here.
      EXPECT_NE(ErrorAt(submitted.error(), test.failing_key), nullptr) << test.data << ": "
                                                                      << submitted.error().message();
    }
  }
  EXPECT_TRUE(Find("users", "u1aaaaaaaaaaaaa")->ValidatePassword("0987654321"));
}

// The form is given a new record with just an email; the missing password must come back as an
// error under "password" and not as a general failure.
TEST_F(UpsertTest, NewAuthRecordsNeedAPassword) {
  RecordUpsert form(app(), Record::New(users_));
  form.Load(boost::json::parse(R"({"email":"n@example.com"})").as_object());
  auto submitted = form.Submit();
  ASSERT_FALSE(submitted);
  const auto* error = ErrorAt(submitted.error(), "password");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, "validation_required");
}

// An ordinary form loads four keys with four outcomes: the hidden secret is ignored, "views+" adds
// 2 to the stored 1, "people+" appends an id to the list, and the unknown key is dropped. Submit
// still succeeds, so ignored keys are not errors.
TEST_F(UpsertTest, HiddenFieldsStayAndModifiersApply) {
  auto notes = Define("base", "notes", fmt::format(R"([{{"type":"text","name":"secret","hidden":true}},
      {{"type":"number","name":"views"}},
      {{"type":"relation","name":"people","collectionId":"{}","maxSelect":5}}])",
                                                   users_->id()));
  CreateUser("u1aaaaaaaaaaaaa", "a@example.com");
  CreateUser("u2aaaaaaaaaaaaa", "b@example.com");
  Create(notes, R"({"id":"n1aaaaaaaaaaaaa","secret":"kept","views":1,"people":["u1aaaaaaaaaaaaa"]})");

  RecordUpsert form(app(), Find("notes", "n1aaaaaaaaaaaaa"));
  form.Load(boost::json::parse(R"({"secret":"changed","views+":2,"people+":"u2aaaaaaaaaaaaa","unknown":1})")
                .as_object());
  ASSERT_TRUE(form.Submit());
  RecordPtr stored = Find("notes", "n1aaaaaaaaaaaaa");
  EXPECT_EQ(stored->GetString("secret"), "kept");
  EXPECT_EQ(stored->GetInt("views"), 3);
  EXPECT_EQ(stored->GetStringSlice("people"), (std::vector<std::string>{"u1aaaaaaaaaaaaa", "u2aaaaaaaaaaaaa"}));
  // Passes when the record has no custom data at all or has some without this key.
  EXPECT_FALSE(stored->CustomData().has_value() && stored->CustomData()->contains("unknown"));
}

}  // namespace
}  // namespace orvell
