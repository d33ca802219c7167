#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core_test_app.h"
#include "db/persistence.h"

namespace orvell::core_test {

// A bootstrapped application with a "posts" collection (title, views,
// published, author -> users) holding two posts by one user.
class ViewTestApp : public BootstrappedAppTest {
 public:
  void SetUp() override {
    BootstrappedAppTest::SetUp();
    collections::Collection posts = collections::NewBaseCollection("posts");
    ASSERT_TRUE(posts.fields.AddMarshaledJson(R"([
      {"type":"text","name":"title","max":80},
      {"type":"number","name":"views","onlyInt":true},
      {"type":"bool","name":"published"},
      {"type":"relation","name":"author","collectionId":"_kl_users_auth_","maxSelect":1}
    ])"));
    auto saved = Save(app(), posts);
    ASSERT_TRUE(saved) << saved.error().message();
    Exec("INSERT INTO users (id, email, password, tokenKey) VALUES ('u1', 'a@example.com', 'x', 'k1')");
    Exec("INSERT INTO posts (id, title, views, published, author) VALUES "
         "('p1', 'first', 10, 1, 'u1'), ('p2', 'second', 5, 0, 'u1')");
  }

  // A new view collection named `name` over `query`, saved.
  Result<void> SaveViewCollection(const std::string& name, const std::string& query) {
    collections::Collection view = collections::NewViewCollection(name);
    view.view_query = query;
    view.list_rule = "";
    view.view_rule = "";
    return Save(app(), view);
  }
};

}  // namespace orvell::core_test
