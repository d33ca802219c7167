#pragma once

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base_app.h"
#include "db/persistence.h"
#include "resolver/apply_filter.h"
#include "resolver/record_field_resolver.h"
#include "resolver/request_data.h"
#include "resolver/resolver_tools.h"
#include "support/temp_dir.h"

namespace orvell::resolver::testing {

// Who runs a filter.
enum class Caller { kGuest, kUser, kSuperuser };

inline const char* CallerName(Caller caller) {
  switch (caller) {
    case Caller::kGuest: return "guest";
    case Caller::kUser: return "user u1";
    case Caller::kSuperuser: return "superuser";
  }
  return "";
}

// A bootstrapped application with this schema and these rows:
//   users (auth, list rule ""): u1 Alice a@x.com (email visible), u2 Bob
//     b@x.com (email hidden), u3 Carol c@x.com (email hidden)
//   tags (list rule "public = true"): t1 go, t2 cpp, t3 hidden (not public)
//   posts (list rule ""): title, author -> users, tags -> tags (several),
//     featured -> tags, data (json), secret (hidden), views (number)
//     p1 Hello   u1 [t1,t2] featured t1  {"a":{"b":1}}  views 10
//     p2 World   u2 [t1]    featured t3  {"a":{"b":2}}  views 5
//     p3 Private u1 [t3]                 {"a":{"b":3}}  views 0
//     p4 ""      -  []                   null           views 0
//   comments (list rule ""): c1 p1 nice, c2 p1 meh, c3 p2 nice
//   notes (list rule null): n1 -> p1
//   likes (list rule "user.name = 'Bob' && post.tags.name ?= 'go'"):
//     l1 p1 u1, l2 p2 u2 (the only one the rule lets others list), l3 p3 u2
//   nodes (list rule ""): a chain n7 -> n6 -> ... -> n1 over "parent"
class ResolverTest : public ::testing::Test {
 public:
  void SetUp() override {
    BaseAppConfig config;
    config.data_dir = (dir_ / "kl_data").string();
    app_ = std::make_unique<BaseApp>(config);
    ASSERT_TRUE(app_->Bootstrap());

    auto users = Load("users");
    users.list_rule = "";
    ASSERT_TRUE(Store(users));

    collections::Collection tags = collections::NewBaseCollection("tags");
    ASSERT_TRUE(tags.fields.AddMarshaledJson(R"([{"type":"text","name":"name"},{"type":"bool","name":"public"}])"));
    tags.list_rule = "public = true";
    ASSERT_TRUE(Store(tags));

    collections::Collection posts = collections::NewBaseCollection("posts");
    ASSERT_TRUE(posts.fields.AddMarshaledJson(
        R"([{"type":"text","name":"title"},)"
        R"({"type":"relation","name":"author","collectionId":"_kl_users_auth_","maxSelect":1},)"
        R"({"type":"relation","name":"tags","collectionId":")" +
        Load("tags").id() +
        R"(","maxSelect":5},)"
        R"({"type":"relation","name":"featured","collectionId":")" +
        Load("tags").id() +
        R"(","maxSelect":1},)"
        R"({"type":"json","name":"data"},{"type":"text","name":"secret","hidden":true},)"
        R"({"type":"number","name":"views"}])"));
    posts.list_rule = "";
    ASSERT_TRUE(Store(posts));
    std::string posts_id = Load("posts").id();

    collections::Collection comments = collections::NewBaseCollection("comments");
    ASSERT_TRUE(comments.fields.AddMarshaledJson(
        R"([{"type":"relation","name":"post","collectionId":")" + posts_id +
        R"(","maxSelect":1},{"type":"text","name":"body"}])"));
    comments.list_rule = "";
    ASSERT_TRUE(Store(comments));

    collections::Collection notes = collections::NewBaseCollection("notes");
    ASSERT_TRUE(notes.fields.AddMarshaledJson(
        R"([{"type":"relation","name":"post","collectionId":")" + posts_id +
        R"(","maxSelect":1},{"type":"text","name":"body"}])"));
    ASSERT_TRUE(Store(notes));

    collections::Collection likes = collections::NewBaseCollection("likes");
    ASSERT_TRUE(likes.fields.AddMarshaledJson(
        R"([{"type":"relation","name":"post","collectionId":")" + posts_id +
        R"(","maxSelect":1},{"type":"relation","name":"user","collectionId":"_kl_users_auth_","maxSelect":1}])"));
    likes.list_rule = "user.name = 'Bob' && post.tags.name ?= 'go'";
    ASSERT_TRUE(Store(likes));

    collections::Collection nodes = collections::NewBaseCollection("nodes", "nodes_id");
    ASSERT_TRUE(nodes.fields.AddMarshaledJson(R"([{"type":"text","name":"name"}])"));
    nodes.list_rule = "";
    ASSERT_TRUE(Store(nodes));
    // A relation to itself once the collection exists.
    ASSERT_TRUE(nodes.fields.AddMarshaledJson(
        R"({"type":"relation","name":"parent","collectionId":"nodes_id","maxSelect":1})"));
    ASSERT_TRUE(Store(nodes));

    Exec("INSERT INTO users (id, email, emailVisibility, name, tokenKey, password) VALUES "
         "('u1', 'a@x.com', 1, 'Alice', 'k1', 'x'), ('u2', 'b@x.com', 0, 'Bob', 'k2', 'x'), "
         "('u3', 'c@x.com', 0, 'Carol', 'k3', 'x')");
    Exec("INSERT INTO tags (id, name, public) VALUES ('t1', 'go', 1), ('t2', 'cpp', 1), ('t3', 'hidden', 0)");
    Exec("INSERT INTO posts (id, title, author, tags, featured, data, secret, views) VALUES "
         "('p1', 'Hello', 'u1', '[\"t1\",\"t2\"]', 't1', '{\"a\":{\"b\":1}}', 's1', 10), "
         "('p2', 'World', 'u2', '[\"t1\"]', 't3', '{\"a\":{\"b\":2}}', 's2', 5), "
         "('p3', 'Private', 'u1', '[\"t3\"]', '', '{\"a\":{\"b\":3}}', '', 0), "
         "('p4', '', '', '[]', '', NULL, '', 0)");
    Exec("INSERT INTO comments (id, post, body) VALUES ('c1', 'p1', 'nice'), ('c2', 'p1', 'meh'), "
         "('c3', 'p2', 'nice')");
    Exec("INSERT INTO likes (id, post, user) VALUES ('l1', 'p1', 'u1'), ('l2', 'p2', 'u2'), ('l3', 'p3', 'u2')");
    Exec("INSERT INTO notes (id, post, body) VALUES ('n1', 'p1', 'private')");
    Exec("INSERT INTO nodes (id, name, parent) VALUES ('n1', 'root', ''), ('n2', 'b', 'n1'), ('n3', 'c', 'n2'), "
         "('n4', 'd', 'n3'), ('n5', 'e', 'n4'), ('n6', 'f', 'n5'), ('n7', 'g', 'n6'), ('n8', 'h', 'n7')");
  }

  void TearDown() override {
    if (app_) (void)app_->ResetBootstrapState();
  }

  collections::Collection Load(std::string_view name) {
    auto found = app_->FindCollectionByNameOrId(name);
    EXPECT_TRUE(found) << name;
    if (!found) return {};
    return **found;
  }

  std::shared_ptr<const collections::Collection> Cached(std::string_view name) {
    auto found = app_->FindCachedCollectionByNameOrId(name);
    EXPECT_TRUE(found) << name;
    return found ? *found : nullptr;
  }

  ::testing::AssertionResult Store(collections::Collection& collection) {
    auto saved = Save(*app_, collection);
    if (!saved) return ::testing::AssertionFailure() << collection.name << ": " << saved.error().message();
    return ::testing::AssertionSuccess();
  }

  void Exec(const std::string& sql) {
    auto done = app_->DB().NewQuery(sql).Execute();
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }

  // The request of `caller` with `body` (u1 is the authenticated user).
  RequestData Request(Caller caller, boost::json::object body = {}) {
    RequestData request;
    request.info.method = "GET";
    request.info.body = std::move(body);
    request.info.query["q"] = "search";
    request.info.headers["x_token"] = "abc";
    if (caller == Caller::kUser) {
      request.auth = AuthData{Cached("users"), boost::json::object{{"id", "u1"},
                                                                   {"email", "a@x.com"},
                                                                   {"emailVisibility", true},
                                                                   {"verified", false},
                                                                   {"name", "Alice"}}};
    } else if (caller == Caller::kSuperuser) {
      request.auth = AuthData{Cached("_superusers"), boost::json::object{{"id", "s1"}, {"email", "root@x.com"}}};
    }
    return request;
  }

  std::unique_ptr<RecordFieldResolver> Resolver(std::string_view collection, Caller caller,
                                                const RequestData* request) {
    return std::make_unique<RecordFieldResolver>(*app_, tools_, Cached(collection), request,
                                                 caller == Caller::kSuperuser);
  }

  // The ids of `collection` matching `filter` and ordered by `sort` (ids
  // sorted when no sort is given), or "<error: ...>".
  std::vector<std::string> Ids(std::string_view collection, Caller caller, std::string_view filter,
                               std::string_view sort = "", boost::json::object body = {}) {
    RequestData request = Request(caller, std::move(body));
    auto resolver = Resolver(collection, caller, &request);
    auto query = RecordsQuery(*Cached(collection));
    query.columns = {"[[" + std::string(collection) + ".id]]"};
    std::vector<filter::SortField> fields;
    if (!sort.empty()) fields = filter::ParseSortFromString(sort);
    auto applied = ApplyFilter(tools_.exprs, query, *resolver, filter, fields);
    if (!applied) return {"<error: " + applied.error().message() + ">"};
    last_sql_ = query.Sql();
    auto rows = app_->DB().NewQuery(query.Sql()).Bind(query.params).Column();
    if (!rows) return {"<error: " + rows.error().message() + ">"};
    if (sort.empty()) std::sort(rows->begin(), rows->end());
    return *rows;
  }

  ::orvell::testing::TempDir dir_;
  std::unique_ptr<BaseApp> app_;
  ResolverTools tools_;
  std::string last_sql_;
};

// A condition with its generated names replaced by stable ones: parameters
// become {:p0}, {:p1}, ... in order of first use (values listed in that
// order) and the generated subquery aliases __sm0, __ml0, __mr0, ...
struct Normalized {
  std::string sql;
  std::vector<DbValue> values;
};

inline Normalized Normalize(const std::string& sql, const Params& params) {
  Normalized out;
  std::map<std::string, std::string> renamed;
  static const std::regex kNames(R"(\{:(\w+)\}|(__sm|__ml|__mr)([A-Za-z0-9]{8}))");
  std::string result;
  size_t last = 0;
  int aliases = 0;
  for (auto it = std::sregex_iterator(sql.begin(), sql.end(), kNames); it != std::sregex_iterator(); ++it) {
    const auto& match = *it;
    result.append(sql, last, match.position() - last);
    last = match.position() + match.length();
    if (match[1].matched) {
      std::string name = match[1].str();
      auto found = renamed.find(name);
      if (found == renamed.end()) {
        found = renamed.emplace(name, "p" + std::to_string(out.values.size())).first;
        DbValue value = nullptr;
        for (const auto& param : params) {
          if (param.name == name) value = param.value;
        }
        out.values.push_back(value);
      }
      result += "{:" + found->second + "}";
    } else {
      std::string name = match.str();
      auto found = renamed.find(name);
      if (found == renamed.end()) found = renamed.emplace(name, match[2].str() + std::to_string(aliases++)).first;
      result += found->second;
    }
  }
  result.append(sql, last);
  out.sql = result;
  return out;
}

}  // namespace orvell::resolver::testing
