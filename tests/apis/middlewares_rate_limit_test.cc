// The collection-aware rate limit and the limiters' upkeep, on a real
// application in a temporary data directory.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apis/middlewares/rate_limit.h"
#include "core/base_app.h"
#include "db/persistence.h"
#include "router/router_test_support.h"
#include "support/temp_dir.h"

namespace orvell::middlewares {
namespace {

// Saves rate limit rules in a bootstrapped application and calls the check directly with made-up
// create requests. `StoreRules` sets the rules and `Create` reduces one check to a status, while
// the counts live in the `RateLimiters` object the test passes in. Repeating `Create` with the
// same limiters therefore uses up an allowance, and a new client address or route pattern starts
// another.
class MiddlewareCollectionRateLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BaseAppConfig config;
    config.data_dir = (dir_ / "kl_data").string();
    app_ = std::make_unique<BaseApp>(config);
    ASSERT_TRUE(app_->Bootstrap());
  }
  void TearDown() override { (void)app_->ResetBootstrapState(); }

  // Both lists are replaced, not extended, so leaving out `excluded` clears earlier exclusions.
  void StoreRules(std::vector<settings::RateLimitRule> rules, std::vector<std::string> excluded = {}) {
    auto record = app_->Settings().Get();
    record.rate_limits.enabled = true;
    record.rate_limits.rules = std::move(rules);
    record.rate_limits.excluded_ips = std::move(excluded);
    app_->Settings().Set(record);
    auto saved = Save(*app_, app_->Settings());
    ASSERT_TRUE(saved) << saved.error().message();
  }

  // Runs the check for one create request of `collection` from `ip`; the status it answers (0: passed).
  int Create(RateLimiters& limiters, const collections::Collection& collection, const std::string& pattern,
             const std::string& ip = "10.0.0.1") {
    auto request = router::testing::MakeRequest("POST", "/api/collections/" + collection.name + "/records");
    request.remote_ip = ip;
    router::testing::RecordingWriter writer;
    RequestEvent event(request, writer, *app_);
    // The `create` tag is combined with the collection's name to find rules such as
    // `posts:create`. The pattern is passed separately because counts are kept per route.
    auto checked = CheckCollectionRateLimit(event, limiters, collection, pattern, {"create"});
    return checked ? 0 : checked.error().status();
  }

  testing::TempDir dir_;
  std::unique_ptr<BaseApp> app_;
};

constexpr const char* kCreatePattern = "POST /api/collections/{collection}/records";

TEST_F(MiddlewareCollectionRateLimitTest, CollectionRuleWinsOverTheAnyCollectionRule) {
  // The general rule comes first and allows more, so a 429 on the second `posts` request shows
  // that the specific rule wins regardless of order.
  ASSERT_NO_FATAL_FAILURE(StoreRules({{"*:create", "", 60, 2}, {"posts:create", "", 60, 1}}));
  RateLimiters limiters;
  auto posts = collections::NewBaseCollection("posts");
  auto tags = collections::NewBaseCollection("tags");

  EXPECT_EQ(Create(limiters, posts, kCreatePattern), 0);
  EXPECT_EQ(Create(limiters, posts, kCreatePattern), 429);
  // Another client has an allowance of its own.
  EXPECT_EQ(Create(limiters, posts, kCreatePattern, "10.0.0.2"), 0);

  EXPECT_EQ(Create(limiters, tags, kCreatePattern), 0);
  EXPECT_EQ(Create(limiters, tags, kCreatePattern), 0);
  EXPECT_EQ(Create(limiters, tags, kCreatePattern), 429);
  // Another route counts separately.
  EXPECT_EQ(Create(limiters, tags, "POST /api/collections/{collection}/other"), 0);
}

TEST_F(MiddlewareCollectionRateLimitTest, FallsBackToPathRulesAndSkipsExcludedAddresses) {
  ASSERT_NO_FATAL_FAILURE(StoreRules({{"/api/", "", 60, 1}}, {"192.168.0.0/16"}));
  RateLimiters limiters;
  auto posts = collections::NewBaseCollection("posts");
  // No rule names this collection or action, so the request path is matched against `/api/`
  // instead.
  EXPECT_EQ(Create(limiters, posts, kCreatePattern), 0);
  EXPECT_EQ(Create(limiters, posts, kCreatePattern), 429);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Create(limiters, posts, kCreatePattern, "192.168.4.5"), 0);
}

TEST_F(MiddlewareCollectionRateLimitTest, GuestsAreNotCountedByRulesForAuthenticatedRequests) {
  // The requests carry no authentication. If the first rule counted them, its allowance of 1 would
  // already refuse the second request.
  ASSERT_NO_FATAL_FAILURE(StoreRules({{"posts:create", "@auth", 60, 1}, {"posts:create", "@guest", 60, 2}}));
  RateLimiters limiters;
  auto posts = collections::NewBaseCollection("posts");
  EXPECT_EQ(Create(limiters, posts, kCreatePattern), 0);
  EXPECT_EQ(Create(limiters, posts, kCreatePattern), 0);
  EXPECT_EQ(Create(limiters, posts, kCreatePattern), 429);
}

TEST_F(MiddlewareCollectionRateLimitTest, SavedSettingsDropTheLimiters) {
  ASSERT_NO_FATAL_FAILURE(StoreRules({{"posts:create", "", 60, 1}}));
  // Has to exist before the rules are saved again below, since it is what reacts to that save.
  ApiRateLimits limits(*app_);
  auto posts = collections::NewBaseCollection("posts");
  EXPECT_EQ(Create(*limits.limiters(), posts, kCreatePattern), 0);
  EXPECT_EQ(Create(*limits.limiters(), posts, kCreatePattern), 429);
  // Two requests from one client under one rule share a single limiter.
  EXPECT_EQ(limits.limiters()->Length(), 1u);

  // New rules take effect at once: the counts start afresh.
  ASSERT_NO_FATAL_FAILURE(StoreRules({{"posts:create", "", 60, 5}}));
  // Checked before any further request, so it is the save itself that empties the limiters.
  EXPECT_EQ(limits.limiters()->Length(), 0u);
  EXPECT_EQ(Create(*limits.limiters(), posts, kCreatePattern), 0);
}

}  // namespace
}  // namespace orvell::middlewares
