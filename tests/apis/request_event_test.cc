// The request data of a request event: built once and shared, and built
// anew when the requester or the info context changes.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "apis/request_event.h"
#include "collections/collection.h"
#include "core/base_app.h"
#include "router/router_test_support.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

using router::testing::MakeRequest;
using router::testing::RecordingWriter;

// Places the app's data below the test's own temporary directory, away from any real data.
BaseAppConfig Config(const testing::TempDir& dir) {
  BaseAppConfig config;
  config.data_dir = (dir / "kl_data").string();
  return config;
}

// Builds a user in memory without saving it; the id is what the test later reads back to tell
// requesters apart.
RecordPtr User(const CollectionPtr& users, std::string_view id) {
  RecordPtr user = Record::New(users);
  user->set_id(std::string(id));
  return user;
}

TEST(RequestEventTest, RequestDataIsSharedUntilTheRequesterOrContextChanges) {
  testing::TempDir dir;
  BaseApp app(Config(dir));
  auto users = std::make_shared<const collections::Collection>(collections::NewAuthCollection("users"));
  auto request = MakeRequest("GET", "/?a=1");
  RecordingWriter writer;
  RequestEvent event(request, writer, app);

  auto guest = event.RequestData();
  ASSERT_TRUE(guest);
  EXPECT_FALSE((*guest)->auth);
  EXPECT_EQ((*guest)->info.query.at("a"), "1");
  // Compares the pointers, not the contents, so data rebuilt with equal values would fail here.
  EXPECT_EQ(event.RequestData().value(), *guest) << "an unchanged request shares its data";

  // The requester is a plain member that is simply assigned, so RequestData has to notice the
  // change by itself on the next call.
  event.auth = User(users, "first");
  auto first = event.RequestData();
  ASSERT_TRUE(first && (*first)->auth);
  EXPECT_EQ((*first)->auth->fields.at("id"), "first");
  EXPECT_FALSE((*guest)->auth) << "data handed out earlier stays as it was";

  event.auth = User(users, "second");
  EXPECT_EQ(event.RequestData().value()->auth->fields.at("id"), "second");

  // Only the context changes here, yet the rebuilt data must still carry the second user.
  event.Set("infoContext", std::string("oauth2"));
  auto oauth2 = event.RequestData();
  ASSERT_TRUE(oauth2);
  EXPECT_EQ((*oauth2)->info.context, "oauth2");
  EXPECT_EQ((*oauth2)->auth->fields.at("id"), "second");

  // Going back to no requester must also drop the user from the shared data.
  event.auth = nullptr;
  EXPECT_FALSE(event.RequestData().value()->auth);
}

}  // namespace
}  // namespace orvell
