/*
 * Checks when a login counts as coming from a new place, when that sends an alert, and which
 * places stay stored. The tests log in the same record from one fixed address and vary the user
 * agent, so the agent alone makes a place new. A sink replaces the mail sender, and its counter is
 * compared with the origins found in the database. Where an alert is due, the origin is saved only
 * after the send succeeds, so both sides have to be checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auth/auth_origins.h"
#include "auth_test_app.h"
#include "db/persistence.h"
#include "security/crypto.h"

namespace orvell {
namespace {

using namespace std::chrono_literals;

// Counts the alerts the check sends and can be made to fail or hang.
struct AlertSink {
  // Atomic because a send can still be running on another task after the check has given up on it.
  std::atomic<int> sent{0};
  bool fail = false;
  std::chrono::milliseconds delay{0};
  std::string last_info;

  // The returned function keeps a pointer to this sink, so the sink must outlive every send,
  // including one whose caller has timed out.
  auth::SendAlert Sender() {
    return [this](const std::string& info) -> Result<void> {
      std::this_thread::sleep_for(delay);
      // A failed send returns before the counter, so `sent` counts successful alerts only.
      if (fail) return Fail("smtp refused");
      last_info = info;
      ++sent;
      return {};
    };
  }
};

class AuthOriginsTest : public auth_test::AuthAppTest {
 protected:
  Result<void> LoginFrom(std::string_view agent, AlertSink& sink, std::chrono::milliseconds wait = 15s) {
    return auth::CheckAuthOrigin(app(), *ann_, "10.0.0.1", agent, sink.Sender(), wait);
  }
  std::vector<RecordPtr> Origins() {
    auto origins = auth::FindAllAuthOriginsByRecord(app(), *ann_);
    EXPECT_TRUE(origins);
    return origins ? *origins : std::vector<RecordPtr>{};
  }
};

TEST_F(AuthOriginsTest, TheFirstLoginIsRememberedAndAKnownPlaceSendsNothing) {
  AlertSink sink;
  ASSERT_TRUE(LoginFrom("browser", sink));
  EXPECT_EQ(sink.sent, 0);
  ASSERT_EQ(Origins().size(), 1u);
  EXPECT_EQ(Origins()[0]->GetString("fingerprint"), security::Md5("10.0.0.1browser"));
  std::string updated = Origins()[0]->GetString("updated");
  // Lets the clock move on, so that the refreshed "updated" value differs from the first one.
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(LoginFrom("browser", sink));
  EXPECT_EQ(sink.sent, 0);
  ASSERT_EQ(Origins().size(), 1u);
  EXPECT_NE(Origins()[0]->GetString("updated"), updated);
}

// A sixth place: one alert, then the four newest old origins and the new
// one remain.
TEST_F(AuthOriginsTest, ANewPlaceAfterFiveSendsOneAlertAndKeepsTheFiveNewest) {
  AlertSink sink;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(LoginFrom("browser-" + std::to_string(i), sink));
    // Spaces the logins out so that the origins have distinct times and a clear oldest one.
    std::this_thread::sleep_for(3ms);
  }
  EXPECT_EQ(sink.sent, 4);  // every place after the first
  ASSERT_EQ(Origins().size(), 5u);
  // The list runs from newest to oldest, so the last entry is the one the sixth place must push
  // out.
  std::string oldest = Origins().back()->id();
  ASSERT_TRUE(LoginFrom("browser-new", sink));
  EXPECT_EQ(sink.sent, 5);
  EXPECT_NE(sink.last_info.find(" - 10.0.0.1 browser-new"), std::string::npos) << sink.last_info;
  auto origins = Origins();
  ASSERT_EQ(origins.size(), 5u);
  EXPECT_EQ(origins.front()->GetString("fingerprint"), security::Md5("10.0.0.1browser-new"));
  for (const auto& origin : origins) EXPECT_NE(origin->id(), oldest);
}

// A failed or slow alert leaves the new origin unsaved, so the next login
// from there tries again.
TEST_F(AuthOriginsTest, AFailedOrLateAlertLeavesTheNewOriginUnsaved) {
  AlertSink sink;
  ASSERT_TRUE(LoginFrom("first", sink));
  sink.fail = true;
  auto failed = LoginFrom("second", sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "smtp refused");
  EXPECT_EQ(Origins().size(), 1u);

  sink.fail = false;
  sink.delay = 300ms;
  // The wait of 50 ms ends well before the 300 ms delay of the send.
  auto late = LoginFrom("second", sink, 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "auth alert mail send wait timeout reached");
  EXPECT_EQ(Origins().size(), 1u);
  // Also keeps the sink alive until the abandoned send has used it. That send then counts as the
  // single success: the first login sent nothing and the refused one was not counted.
  std::this_thread::sleep_for(400ms);  // the send ends on its own task
  EXPECT_EQ(sink.sent, 1);
}

TEST_F(AuthOriginsTest, ARecordWithoutAddressGetsNoAlertButItsOriginsAreKept) {
  AlertSink sink;
  ASSERT_TRUE(LoginFrom("first", sink));
  // Works on an unsaved copy, so the fixture's record keeps its address.
  RecordPtr silent = ann_->Clone();
  silent->SetEmail("");
  ASSERT_TRUE(auth::CheckAuthOrigin(app(), *silent, "10.0.0.1", "second", sink.Sender()));
  EXPECT_EQ(sink.sent, 0);
  EXPECT_EQ(Origins().size(), 2u);
}

TEST_F(AuthOriginsTest, LongUserAgentsAreCutTo200Bytes) {
  std::string agent(300, 'a');
  // The dots come on top of the 200 bytes, giving 203 in all; an agent of exactly 200 bytes stays
  // unchanged. The fingerprint uses the cut form, so longer agents that differ only after byte 200
  // count as the same place.
  std::string cut = std::string(200, 'a') + "...";
  EXPECT_EQ(auth::ShortUserAgent(agent), cut);
  EXPECT_EQ(auth::ShortUserAgent(std::string(200, 'b')), std::string(200, 'b'));
  EXPECT_EQ(auth::AuthOriginFingerprint("10.0.0.1", agent), security::Md5("10.0.0.1" + cut));
  AlertSink sink;
  ASSERT_TRUE(LoginFrom("first", sink));
  ASSERT_TRUE(LoginFrom(agent, sink));
  EXPECT_NE(sink.last_info.find("10.0.0.1 " + cut), std::string::npos);
}

}  // namespace
}  // namespace orvell
