/*
 * Drives OtpDecoys with times passed in as plain numbers, so expiry is tested without waiting.
 * Issue hands out an id for an address and reports through its last argument whether that id is an
 * old one; CountAttempt then charges attempts to the id. Each test builds its own OtpDecoys, so no
 * state carries over between them.
 */
#include "apis/otp_decoys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvell {
namespace {

TEST(OtpDecoysTest, IdsRepeatOnlyOnceTenAreLive) {
  OtpDecoys decoys;
  bool reused = false;
  std::set<std::string> ids;
  std::string last;
  for (int i = 0; i < 10; ++i) {
    last = decoys.Issue("a@example.com", 1000, 180, true, reused);
    EXPECT_FALSE(reused);
    EXPECT_EQ(last.size(), 15u);
    ids.insert(last);
  }
  // The set drops duplicates, so a size of 10 proves that the ten ids all differ.
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(decoys.Issue("a@example.com", 1001, 180, true, reused), last);
  EXPECT_TRUE(reused);
  // Without reuse (development mode), and once the old ones expired, new
  // ids come again.
  EXPECT_NE(decoys.Issue("a@example.com", 1001, 180, false, reused), last);
  EXPECT_FALSE(reused);
  // Reuse is allowed here, but ids issued at 1000 and 1001 for 180 are over by 1181, so none is
  // left to repeat at 2000.
  EXPECT_FALSE(ids.contains(decoys.Issue("a@example.com", 2000, 180, true, reused)));
  EXPECT_FALSE(reused);
}

TEST(OtpDecoysTest, AttemptsAreLimitedPerLiveId) {
  OtpDecoys decoys;
  bool reused = false;
  std::string id = decoys.Issue("a@example.com", 1000, 180, true, reused);
  for (int i = 0; i < 5; ++i) {
    auto attempt = decoys.CountAttempt(id, 1001, 5);
    ASSERT_TRUE(attempt);
    EXPECT_TRUE(attempt->allowed) << i;
    EXPECT_EQ(attempt->address, "a@example.com");
  }
  auto sixth = decoys.CountAttempt(id, 1001, 5);
  ASSERT_TRUE(sixth);
  EXPECT_FALSE(sixth->allowed);
  // 1000 + 180 = 1180: the moment of expiry itself already counts as expired.
  EXPECT_FALSE(decoys.CountAttempt(id, 1180, 5));  // expired
  EXPECT_FALSE(decoys.CountAttempt("neverissued1234", 1001, 5));
}

// Addresses beyond the bound push out the oldest, with their ids.
TEST(OtpDecoysTest, TheNumberOfAddressesIsBounded) {
  OtpDecoys decoys;
  bool reused = false;
  std::string first = decoys.Issue("0@example.com", 1000, 180, true, reused);
  for (std::size_t i = 1; i <= OtpDecoys::kMaxAddresses; ++i) {
    decoys.Issue(std::to_string(i) + "@example.com", 1000, 180, true, reused);
  }
  EXPECT_FALSE(decoys.CountAttempt(first, 1001, 5));
  std::string recent = decoys.Issue("recent@example.com", 1000, 180, true, reused);
  EXPECT_TRUE(decoys.CountAttempt(recent, 1001, 5));
}

}  // namespace
}  // namespace orvell
