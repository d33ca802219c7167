// The collections administration API of the real backend over HTTP: a
// superuser builds a schema, and the records API shows the result.

#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

// The superuser is the account the fixture works with; ann is an ordinary member for the access
// checks. No collections are listed, so the tests rely on "users" being there in a fresh data
// directory.
constexpr const char* kSeed = R"({"records": {
  "_superusers": [{"email": "root@example.com", "password": "root-password"}],
  "users": [{"email": "ann@example.com", "password": "ann-password"}]}})";

// SetUp builds a new ApiBackend, so each test has its own data directory and server process and
// may change or delete collections, even "users", without touching another test.
class CollectionsApiTest : public ::testing::Test {
 protected:
  // libcurl's global state is set up once before the first test and released after the last one,
  // not per test.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  // A fatal failure here makes GoogleTest skip the test body, so the tests can take a running
  // server and a valid superuser token for granted.
  void SetUp() override {
    backend_ = std::make_unique<ApiBackend>(kSeed);
    ASSERT_EQ(backend_->error(), "");
    root_ = Login("_superusers", "root@example.com", "root-password");
    ASSERT_FALSE(root_.empty());
  }

  int port() const { return backend_->port(); }

  // The JSON is joined from plain strings, so the arguments must not contain quotes or
  // backslashes. A refused login has no "token" in its reply and gives "", which callers check
  // for.
  std::string Login(const std::string& collection, const std::string& email, const std::string& password) {
    auto reply = Call(port(), "POST", "/api/collections/" + collection + "/auth-with-password",
                      R"({"identity":")" + email + R"(","password":")" + password + R"("})");
    json::value token = At(reply, "token");
    return token.is_string() ? std::string(token.get_string()) : std::string();
  }

  // A call as the superuser.
  Reply Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(port(), method, path, body, root_);
  }

  // Creates a collection; fails the test unless it is created.
  json::object Create(const std::string& body) {
    // A fatal assertion needs a function that returns void, so this one only records the failure
    // and goes on. The caller then gets an empty object, and reading a member of it with at()
    // throws.
    auto reply = Admin("POST", "/api/collections", body);
    EXPECT_EQ(reply.status, 200) << body << "\n" << reply.body;
    return reply.Json().is_object() ? reply.Json().as_object() : json::object();
  }

  // The names of the collection's fields, in order.
  std::vector<std::string> FieldNames(const std::string& collection) {
    auto reply = Admin("GET", "/api/collections/" + collection);
    std::vector<std::string> names;
    // The status takes the place of the names, so a failed read shows up in the comparison as, for
    // example, "<status 404>" instead of an empty list.
    if (reply.status != 200) return {"<status " + std::to_string(reply.status) + ">"};
    json::value found = reply.Json();
    for (const auto& field : found.at("fields").as_array()) names.emplace_back(field.at("name").as_string());
    return names;
  }

  // Without a text message the whole body is returned, so a failed comparison prints what the
  // server really sent.
  static std::string Message(const Reply& reply) {
    json::value message = At(reply, "message");
    return message.is_string() ? std::string(message.get_string()) : reply.body;
  }

  // The value at a dotted path ("data.name.code") of the reply's JSON, or
  // null.
  static json::value At(const Reply& reply, const std::string& path) {
    // Example: "items.0.name" takes the member "items", then element 0 of that array, then its
    // member "name".
    json::value current = reply.Json();
    std::size_t start = 0;
    // The "<=" lets an empty last key be looked up too: "a." asks for "a" and then for "", and an
    // empty path asks for "" alone.
    while (start <= path.size()) {
      std::size_t dot = path.find('.', start);
      std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      // Object members are tried before array positions, so a number in the path works both as a
      // key like "2" and as an index. The digit check comes before std::stoul, which throws on
      // text that is not a number.
      if (current.is_object() && current.as_object().contains(key)) {
        current = current.as_object().at(key);
      } else if (current.is_array() && !key.empty() && std::isdigit(static_cast<unsigned char>(key[0])) &&
                 std::stoul(key) < current.as_array().size()) {
        current = current.as_array().at(std::stoul(key));
      } else {
        // A missing step and a stored null look the same to the caller. Tests use this to show
        // that an element is absent.
        return nullptr;
      }
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return current;
  }

  std::unique_ptr<ApiBackend> backend_;
  std::string root_;
};

// The same calls are made without a token and as an ordinary member: the first must be answered
// with 401, the second with 403.
TEST_F(CollectionsApiTest, EveryRouteIsForSuperusersOnly) {
  std::string user = Login("users", "ann@example.com", "ann-password");
  // With an empty token the member calls would be guest calls, so the test stops here if the login
  // failed.
  ASSERT_FALSE(user.empty());
  struct Route {
    const char* method;
    const char* path;
  };
  // The routes that name a collection use "users", which exists, so a refusal cannot be mistaken
  // for a missing collection. Some would delete or empty it if they were let through, which is why
  // it is read again at the end.
  const Route routes[] = {
      {"GET", "/api/collections"},
      {"POST", "/api/collections"},
      {"GET", "/api/collections/users"},
      {"PATCH", "/api/collections/users"},
      {"DELETE", "/api/collections/users"},
      {"DELETE", "/api/collections/users/truncate"},
      {"PUT", "/api/collections/import"},
      {"GET", "/api/collections/meta/scaffolds"},
      {"GET", "/api/collections/meta/oauth2-providers"},
      {"POST", "/api/collections/meta/dry-run-view"},
  };
  for (const auto& route : routes) {
    // The assertions are shared by all routes; the trace adds the method and path to a failure
    // message.
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    auto guest = Call(port(), route.method, route.path, "{}");
    EXPECT_EQ(guest.status, 401);
    EXPECT_EQ(Message(guest), "The request requires valid record authorization token.");
    auto member = Call(port(), route.method, route.path, "{}", user);
    EXPECT_EQ(member.status, 403);
    EXPECT_EQ(Message(member), "The authorized record is not allowed to perform this action.");
  }
  // Nothing was changed by the refused calls.
  EXPECT_EQ(Admin("GET", "/api/collections/users").status, 200);
}

// Each body is refused with 400, and the message tells the stage. Broken JSON or a name that is
// not a string fails while the type data is loaded, "fields" given as a string fails in the load
// after that, and the rest load well but fail validation with a code.
TEST_F(CollectionsApiTest, CreateRefusesBadCollections) {
  struct Case {
    const char* body;
    const char* message;
    const char* path;  // where the error code is, empty for none
    const char* code;
  };
  // The duplicate field is reported at index 2 although it was sent at index 1, because the
  // default "id" field comes first: id, a, A. "USERS" clashes with "users", so names are compared
  // without regard to case. The empty createRule is refused because a view takes only null there,
  // and "" is a value. The v3 body uses the delimiter j since its text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string.
  const Case cases[] = {
      {R"({"name": ""})", "Failed to create collection.", "data.name.code", "validation_required"},
      {R"({"name": "a b"})", "Failed to create collection.", "data.name.code", "validation_match_invalid"},
      {R"({"name": "x_via_y"})", "Failed to create collection.", "data.name.code", "validation_found_via"},
      {R"({"name": "USERS"})", "Failed to create collection.", "data.name.code", "validation_collection_name_exists"},
      {R"({"name": "_collections"})", "Failed to create collection.", "data.name.code",
       "validation_collection_name_invalid"},
      {R"({"name": "odd", "type": "nope"})", "Failed to create collection.", "data.type.code", "validation_in_invalid"},
      {R"({"name": "dup", "fields": [{"name": "a", "type": "text"}, {"name": "A", "type": "text"}]})",
       "Failed to create collection.", "data.fields.2.name.code", "validation_duplicated_field_name"},
      {R"({"name": "ruled", "listRule": "missing = 1"})", "Failed to create collection.", "data.listRule.code",
       "validation_invalid_rule"},
      {R"({"name": "v1", "type": "view", "viewQuery": "select 1 as x"})", "Failed to create collection.",
       "data.viewQuery.code", "validation_invalid_view_query"},
      {R"({"name": "v2", "type": "view", "viewQuery": "select id from users", "createRule": ""})",
       "Failed to create collection.", "data.createRule.code", "validation_nil"},
      {R"j({"name": "v3", "type": "view", "viewQuery": "select id from users", "indexes": ["CREATE INDEX a ON v3 (id)"]})j",
       "Failed to create collection.", "data.indexes.code", "validation_indexes_not_supported"},
      {R"({"name": 12})", "Failed to load the collection type data due to invalid formatting.", "", ""},
      {R"({"name": "p", )", "Failed to load the collection type data due to invalid formatting.", "", ""},
      {R"({"name": "p", "fields": "title"})", "Failed to load the submitted data due to invalid formatting.", "", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.body);
    auto reply = Admin("POST", "/api/collections", test.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(Message(reply), test.message);
    // The cases that fail while loading have an empty path, so only their status and message are
    // compared.
    if (*test.path != '\0') EXPECT_EQ(At(reply, test.path), json::value(test.code)) << reply.body;
  }
  // None of them was stored.
  auto list = Admin("GET", "/api/collections?filter=" + Escape("system = false && name != 'users'"));
  // The filter leaves out the system collections and "users", which a fresh backend already has,
  // so a single wrongly stored case would make the total nonzero.
  EXPECT_EQ(At(list, "totalItems"), json::value(0)) << list.body;
}

TEST_F(CollectionsApiTest, CreateStartsFromTheTypeDefaultsAndHidesSecrets) {
  // No fields are sent, so the six names and two indexes expected below all come from the defaults
  // of the auth type. Password login is turned on in the body because the login at the end depends
  // on it.
  auto created = Create(R"({"name": "members", "type": "auth", "passwordAuth": {"enabled": true}})");
  std::vector<std::string> expected = {"id", "password", "tokenKey", "email", "emailVisibility", "verified"};
  EXPECT_EQ(FieldNames("members"), expected);
  EXPECT_EQ(created.at("indexes").as_array().size(), 2u);
  EXPECT_EQ(created.at("authToken").at("duration"), json::value(432000));

  // The second path asks for authToken alone, so the secret must stay out even when its parent is
  // picked by name. The two adjacent literals join into one path.
  for (const char* path : {"/api/collections/members", "/api/collections/" "members?fields=authToken"}) {
    auto reply = Admin("GET", path);
    EXPECT_EQ(reply.status, 200);
    // The search includes the quotes, so it looks for the JSON key and not for the word inside
    // some other text.
    EXPECT_EQ(reply.body.find("\"secret\""), std::string::npos) << reply.body;
  }
  // The same route takes a collection's id or its name.
  auto by_id = Admin("GET", "/api/collections/" + std::string(created.at("id").as_string()));
  EXPECT_EQ(At(by_id, "name"), json::value("members"));
  auto missing = Admin("GET", "/api/collections/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Message(missing), "The requested resource wasn't found.");

  // Members can log in: the collection got working token secrets.
  auto record = Call(port(), "POST", "/api/collections/members/records",
                     R"({"email": "m@example.com", "password": "member-pass", "passwordConfirm": "member-pass"})",
                     root_);
  ASSERT_EQ(record.status, 200) << record.body;
  // The secrets are hidden in the replies, so a login that returns a token is how the test sees
  // that they were made.
  EXPECT_FALSE(Login("members", "m@example.com", "member-pass").empty());
}

TEST_F(CollectionsApiTest, UpdateSyncsTheRecordTable) {
  // The empty list and view rules open the collection to everybody, so the record can be read
  // below without a token.
  auto created = Create(R"({"name": "posts", "listRule": "", "viewRule": "",
                            "fields": [{"name": "title", "type": "text"}, {"name": "body", "type": "text"}]})");
  auto record = Call(port(), "POST", "/api/collections/posts/records", R"({"title": "hello", "body": "text"})", root_);
  ASSERT_EQ(record.status, 200) << record.body;
  std::string id(record.Json().at("id").as_string());

  // Rename "title" (same field id) and drop "body".
  json::array fields;
  // The fields are copied from the create reply with their ids. The id ties "headline" to the
  // stored "title"; a field sent without it could be taken for a new one.
  for (const auto& field : created.at("fields").as_array()) {
    json::object copy = field.as_object();
    // The list sent is the complete new one, so leaving a field out is what drops it.
    if (copy.at("name") == "body") continue;
    if (copy.at("name") == "title") copy["name"] = "headline";
    fields.push_back(copy);
  }
  auto updated = Admin("PATCH", "/api/collections/posts", json::serialize(json::object{{"fields", fields}}));
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"id", "headline"}));

  auto view = Call(port(), "GET", "/api/collections/posts/records/" + id);
  ASSERT_EQ(view.status, 200) << view.body;
  // The old value under the new name shows that the stored data followed the rename and was not
  // dropped and created anew.
  EXPECT_EQ(At(view, "headline"), json::value("hello")) << view.body;
  EXPECT_FALSE(view.Json().as_object().contains("body")) << view.body;
  EXPECT_FALSE(view.Json().as_object().contains("title")) << view.body;

  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* message;
    const char* path;
    const char* code;
  };
  // The cases cover a type change, a name already in use, an unreadable index, and the name and a
  // rule of a system collection. The last two carry no code: "indexes" of the wrong JSON type
  // fails while loading, and "nope" is not found at all.
  const Case cases[] = {
      {"posts", R"({"type": "auth"})", 400, "Failed to update collection.", "data.type.code",
       "validation_collection_type_change"},
      {"posts", R"({"name": "users"})", 400, "Failed to update collection.", "data.name.code",
       "validation_collection_name_exists"},
      {"posts", R"({"indexes": ["not an index"]})", 400, "Failed to update collection.", "data.indexes.0.code",
       "validation_invalid_index_expression"},
      {"_superusers", R"({"name": "admins"})", 400, "Failed to update collection.", "data.name.code",
       "validation_collection_system_name_change"},
      {"_superusers", R"({"listRule": ""})", 400, "Failed to update collection.", "data.listRule.code",
       "validation_collection_system_rule_change"},
      {"posts", R"({"indexes": "x"})", 400, "Failed to load the submitted data due to invalid formatting.", "", ""},
      {"nope", R"({"name": "x"})", 404, "The requested resource wasn't found.", "", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.target) + " " + test.body);
    auto reply = Admin("PATCH", std::string("/api/collections/") + test.target, test.body);
    EXPECT_EQ(reply.status, test.status) << reply.body;
    EXPECT_EQ(Message(reply), test.message);
    if (*test.path != '\0') EXPECT_EQ(At(reply, test.path), json::value(test.code)) << reply.body;
  }
  // The refused updates left the collection as it was.
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"id", "headline"}));
  // Read without a token again, so this also shows that the open view rule is still in force.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/posts/records/" + id).status, 200);
}

TEST_F(CollectionsApiTest, DeleteNamesTheReferencingCollections) {
  auto authors = Create(R"({"name": "authors", "fields": [{"name": "name", "type": "text"}]})");
  std::string authors_id(authors.at("id").as_string());
  // A relation points at its target by collection id, not by name, so authors has to exist first
  // and its id is put into the body.
  Create(R"({"name": "books", "fields": [{"name": "author", "type": "relation", "maxSelect": 1,
                                          "collectionId": ")" + authors_id + R"("}]})");

  auto refused = Admin("DELETE", "/api/collections/authors");
  EXPECT_EQ(refused.status, 400);
  // The message names the collection that holds the reference, so the user knows what to remove
  // first.
  EXPECT_EQ(Message(refused), "Failed to delete collection probably due to existing reference in books.");
  EXPECT_EQ(Admin("GET", "/api/collections/authors").status, 200);

  auto system = Admin("DELETE", "/api/collections/_superusers");
  EXPECT_EQ(system.status, 400);
  // Nothing is named here: a system collection is refused for what it is, not for a reference.
  EXPECT_EQ(Message(system), "Failed to delete collection.");

  // Once books is gone nothing refers to authors, so the delete refused above now succeeds, this
  // time by id.
  EXPECT_EQ(Admin("DELETE", "/api/collections/books").status, 204);
  EXPECT_EQ(Admin("DELETE", "/api/collections/" + authors_id).status, 204);
  EXPECT_EQ(Admin("GET", "/api/collections/authors").status, 404);
  // The call carries the superuser token, so the 404 comes from the missing collection and not
  // from an access rule.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/authors/records", "", root_).status, 404);
  // Deleting again is answered with 404, so a repeated delete does not pass as a success.
  EXPECT_EQ(Admin("DELETE", "/api/collections/authors").status, 404);
}

TEST_F(CollectionsApiTest, TruncateDeletesEveryRecord) {
  auto authors = Create(R"({"name": "authors", "fields": [{"name": "name", "type": "text"}]})");
  // The relation is required and does not ask for cascade, so a book can neither lose its author
  // nor be deleted along with it. That is what blocks the first truncate.
  Create(R"({"name": "books", "fields": [{"name": "author", "type": "relation", "maxSelect": 1, "required": true,
             "collectionId": ")" + std::string(authors.at("id").as_string()) + R"("}]})");
  Create(R"({"name": "names", "type": "view", "viewQuery": "select id, name from authors"})");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto author = Call(port(), "POST", "/api/collections/authors/records", R"({"name": "a"})", root_);
    ASSERT_EQ(author.status, 200) << author.body;
    ids.emplace_back(author.Json().at("id").as_string());
  }
  // Only the first of the three authors is referenced; the other two could be deleted on their
  // own.
  auto book = Call(port(), "POST", "/api/collections/books/records", R"({"author": ")" + ids[0] + R"("})", root_);
  ASSERT_EQ(book.status, 200) << book.body;
  // Returns the total as a JSON value. A failed list has no "totalItems" and gives null, which
  // equals none of the expected numbers.
  auto count = [&](const std::string& collection) {
    return At(Call(port(), "GET", "/api/collections/" + collection + "/records", "", root_), "totalItems");
  };

  // A required reference without cascade stops the whole truncate.
  auto refused = Admin("DELETE", "/api/collections/authors/truncate");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Message(refused),
            "Failed to truncate collection (most likely due to required cascade delete record references).");
  // All three authors are still there, including the two without a book, so the truncate takes
  // effect as a whole or not at all.
  EXPECT_EQ(count("authors"), json::value(3));

  // The view is refused for its type, although the collection it reads has records.
  auto view = Admin("DELETE", "/api/collections/names/truncate");
  EXPECT_EQ(view.status, 400);
  EXPECT_EQ(Message(view), "View collections cannot be truncated since they don't store their own records.");
  EXPECT_EQ(Admin("DELETE", "/api/collections/nope/truncate").status, 404);

  // The order matters: emptying books removes the reference, and after that authors can be
  // emptied.
  EXPECT_EQ(Admin("DELETE", "/api/collections/books/truncate").status, 204);
  EXPECT_EQ(count("books"), json::value(0));
  EXPECT_EQ(Admin("DELETE", "/api/collections/authors/truncate").status, 204);
  EXPECT_EQ(count("authors"), json::value(0));
  // The view has no records of its own, so it is empty as soon as authors is.
  EXPECT_EQ(count("names"), json::value(0));
}

TEST_F(CollectionsApiTest, ImportMergesOrReplacesTheSchema) {
  // The record made here is followed through all the imports below: its title has to survive a
  // merge, two failed imports and a replacement.
  Create(R"({"name": "posts", "fields": [{"name": "title", "type": "text"}, {"name": "body", "type": "text"}]})");
  auto record = Call(port(), "POST", "/api/collections/posts/records", R"({"title": "kept"})", root_);
  ASSERT_EQ(record.status, 200) << record.body;
  std::string id(record.Json().at("id").as_string());

  // Without deleteMissing nothing is dropped: posts gains a field, tags is
  // new; the view is saved after the collection it reads, listed later.
  auto merged = Admin("PUT", "/api/collections/import", R"({"collections": [
      {"name": "titles", "type": "view", "viewQuery": "select id, name from tags"},
      {"name": "posts", "fields": [{"name": "title", "type": "text"}, {"name": "summary", "type": "text"}]},
      {"name": "tags", "fields": [{"name": "name", "type": "text"}]}]})");
  // A success has no body to look at, so the results are read back through other routes.
  ASSERT_EQ(merged.status, 204) << merged.body;
  // The stored fields the item leaves out follow the listed ones.
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"title", "summary", "id", "body"}));
  EXPECT_EQ(FieldNames("tags"), (std::vector<std::string>{"id", "name"}));
  // The view sent no fields; its list comes from the columns of its query.
  EXPECT_EQ(FieldNames("titles"), (std::vector<std::string>{"id", "name"}));
  auto view = Call(port(), "GET", "/api/collections/posts/records/" + id, "", root_);
  EXPECT_EQ(At(view, "title"), json::value("kept")) << view.body;

  // A failing collection rolls the whole import back.
  auto failed = Admin("PUT", "/api/collections/import", R"({"collections": [
      {"name": "fresh"}, {"name": "posts", "fields": [{"name": "x", "type": "nope"}]}]})");
  // "fresh" is valid and comes before the bad item, so it could have been stored already when
  // "posts" fails. The 404 for it further down covers this import and the next one.
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(Message(failed), "Failed to import collections.");
  EXPECT_EQ(At(failed, "data.collections.code"), json::value("validation_collections_import_failure"))
      << failed.body;
  // Here the field types are fine and the rule is wrong, so the failure comes from validation, and
  // its message has to name the collection and carry the rule's code.
  auto invalid = Admin("PUT", "/api/collections/import", R"({"collections": [
      {"name": "fresh"}, {"name": "posts", "listRule": "nope = 1"}]})");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(Message(invalid), "Failed to import collections.");
  EXPECT_EQ(At(invalid, "data.collections.code"), json::value("validation_collections_import_failure"));
  // as_string() throws on a value of another type, so the type is checked first; a missing message
  // becomes "" and fails the checks below.
  std::string text = At(invalid, "data.collections.message").is_string()
                         ? std::string(At(invalid, "data.collections.message").as_string())
                         : "";
  EXPECT_TRUE(text.starts_with("Data validations failed for collection \"posts\" (")) << invalid.body;
  EXPECT_NE(text.find("validation_invalid_rule"), std::string::npos) << text;
  EXPECT_EQ(Admin("GET", "/api/collections/fresh").status, 404);

  // An empty list is well formed but fails validation, while a list holding a number cannot be
  // loaded as collections at all. The two messages keep these cases apart.
  auto empty = Admin("PUT", "/api/collections/import", R"({"collections": []})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(Message(empty), "An error occurred while validating the submitted data.");
  EXPECT_EQ(At(empty, "data.collections.code"), json::value("validation_required"));
  auto malformed = Admin("PUT", "/api/collections/import", R"({"collections": [1]})");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(Message(malformed), "An error occurred while loading the submitted data.");

  // With deleteMissing the import is the whole schema: non-system
  // collections left out go, and so do the fields left out, but system
  // collections and fields stay.
  auto replaced = Admin("PUT", "/api/collections/import", R"({"deleteMissing": true, "collections": [
      {"name": "posts", "fields": [{"name": "title", "type": "text"}]}]})");
  ASSERT_EQ(replaced.status, 204) << replaced.body;
  // "summary" and "body" are gone because the item leaves them out. "id" is left out too but is a
  // system field, so it stays and follows the listed one.
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"title", "id"}));
  EXPECT_EQ(Admin("GET", "/api/collections/tags").status, 404);
  // "titles" reads from "tags", and neither is in the import, so the view and its source go in the
  // same call.
  EXPECT_EQ(Admin("GET", "/api/collections/titles").status, 404);
  EXPECT_EQ(Admin("GET", "/api/collections/_superusers").status, 200);
  view = Call(port(), "GET", "/api/collections/posts/records/" + id, "", root_);
  // The id is still valid and the title unchanged, so the table was altered in place and not built
  // anew.
  EXPECT_EQ(At(view, "title"), json::value("kept")) << view.body;
}

TEST_F(CollectionsApiTest, ListSearchesSortsAndPages) {
  // Only names are sent, so these become base collections; the paging filter below counts on that.
  for (const char* name : {"alpha", "beta", "gamma"}) Create(std::string(R"({"name": ")") + name + R"("})");

  auto all = Admin("GET", "/api/collections");
  ASSERT_EQ(all.status, 200) << all.body;
  // No paging was asked for, so these are the defaults.
  EXPECT_EQ(At(all, "page"), json::value(1));
  EXPECT_EQ(At(all, "perPage"), json::value(30));
  // The filter leaves alpha, beta and gamma, as "users" is of type auth. Sorted by name downwards
  // with two per page, page 1 holds gamma and beta and page 2 holds alpha alone. Three items make
  // two pages.
  auto page = Admin("GET", "/api/collections?perPage=2&page=2&sort=-name&filter=" +
                               Escape("system = false && type = 'base'"));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(At(page, "totalItems"), json::value(3));
  EXPECT_EQ(At(page, "totalPages"), json::value(2));
  EXPECT_EQ(At(page, "items.0.name"), json::value("alpha"));
  // Null from At() means there is no second item on this page.
  EXPECT_EQ(At(page, "items.1"), json::value(nullptr));
  // Covers two sort keys in one request and a filter on the creation date.
  auto by_date = Admin("GET", "/api/collections?sort=-created,id&filter=" + Escape("name ~ 'a' && created != ''"));
  EXPECT_EQ(by_date.status, 200) << by_date.body;

  std::string many;
  // Builds 201 equal comparisons joined by 200 "||". Each is valid on its own, so the refusal is
  // due to the size of the filter.
  for (int i = 0; i < 201; ++i) many += (i ? " || " : "") + std::string("name = 'x'");
  // Besides the long filter there are an unsearchable field, nine sort keys and an expression
  // without its right side. Escape() is needed because spaces and quotes cannot stand in a URL as
  // they are.
  const std::string refused[] = {
      "filter=" + Escape("fields ~ 'title'"),  // not a searchable field
      "filter=" + Escape(many),
      "sort=name,name,name,name,name,name,name,name,name",
      "filter=" + Escape("name = "),
  };
  for (const auto& query : refused) {
    SCOPED_TRACE(query);
    auto reply = Admin("GET", "/api/collections?" + query);
    EXPECT_EQ(reply.status, 400) << reply.body;
    // The reply is the same for every cause, so the trace with the query is what tells the cases
    // apart.
    EXPECT_EQ(Message(reply), "Something went wrong while processing your request.");
  }
}

TEST_F(CollectionsApiTest, MetaRoutes) {
  auto scaffolds = Admin("GET", "/api/collections/meta/scaffolds");
  ASSERT_EQ(scaffolds.status, 200);
  for (const char* type : {"base", "auth", "view"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(At(scaffolds, std::string(type) + ".type"), json::value(type));
    // The id and name are blank because a scaffold is a template and not a stored collection.
    EXPECT_EQ(At(scaffolds, std::string(type) + ".id"), json::value(""));
    EXPECT_EQ(At(scaffolds, std::string(type) + ".name"), json::value(""));
  }
  // The auth indexes are named after the id the scaffold was made with.
  std::string index(At(scaffolds, "auth.indexes.0").as_string());
  EXPECT_NE(index.find("idx_tokenKey_"), std::string::npos) << index;
  // The scaffolds must not show secrets either, just like the stored collections.
  EXPECT_EQ(scaffolds.body.find("\"secret\""), std::string::npos);

  auto providers = Admin("GET", "/api/collections/meta/oauth2-providers");
  EXPECT_EQ(providers.status, 200);
  // No provider was set up in this backend, and the reply is then an empty array, not null or an
  // error.
  EXPECT_EQ(providers.Json(), json::value(json::array()));

  // The dry run returns the fields the query would give, in column order, so index 1 is email, and
  // sample rows from the stored data. ann is the one seeded user and therefore the first row.
  auto dry = Admin("POST", "/api/collections/meta/dry-run-view", R"({"query": "select id, email from users"})");
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_EQ(At(dry, "fields.1.name"), json::value("email"));
  EXPECT_EQ(At(dry, "sample.0.email"), json::value("ann@example.com")) << dry.body;

  // The members are std::string and not const char* as in the other tables, because one body is
  // put together at run time and a pointer into that temporary would dangle.
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {R"({"query": "select 1 as x"})", "Invalid view query. Raw error: \nmissing required id column"},
      {R"({"query": ""})", "An error occurred while validating the submitted data."},
      {R"({"query": ")" + std::string(5001, 'x') + R"("})", "An error occurred while validating the submitted data."},
      {R"({"query": 1})", "An error occurred while loading the submitted data."},
  };
  for (const auto& test : cases) {
    // One body holds 5001 filler characters; 40 are enough to recognize a case in the output.
    SCOPED_TRACE(test.body.substr(0, 40));
    auto reply = Admin("POST", "/api/collections/meta/dry-run-view", test.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    // Only the start is compared, so text that follows the expected message does not fail the
    // test.
    EXPECT_TRUE(Message(reply).starts_with(test.message)) << Message(reply);
  }
}

}  // namespace
}  // namespace orvell::testing
