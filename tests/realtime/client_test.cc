/*
 * Tests a client on its own, without a broker: which subscriptions a prefix selects, and how its
 * bounded queue accepts, hands out and refuses messages.
 */
#include "realtime/client.h"

#include <gtest/gtest.h>

namespace orvell::realtime {
namespace {

std::vector<std::string> Texts(const std::vector<Subscription>& subscriptions) {
  std::vector<std::string> out;
  for (const auto& subscription : subscriptions) out.push_back(subscription.text);
  return out;
}

TEST(Client, SubscriptionsMatchByPrefixWithQuestionMark) {
  Client client("id", "127.0.0.1");
  // Six entries go in but five are kept, since the empty one is ignored.
  client.Subscribe({"posts/*", "posts/*?options=x", "posts/abc", "postsX", "", "posts"});
  EXPECT_EQ(Texts(client.Subscriptions({"posts/*?"})), (std::vector<std::string>{"posts/*", "posts/*?options=x"}));
  // The question mark closes the name, so "posts?" finds "posts" but neither "postsX" nor
  // "posts/abc".
  EXPECT_EQ(Texts(client.Subscriptions({"posts?"})), (std::vector<std::string>{"posts"}));
  EXPECT_EQ(Texts(client.Subscriptions({"posts/abc?"})), (std::vector<std::string>{"posts/abc"}));
  EXPECT_EQ(client.Subscriptions().size(), 5u);
  client.Unsubscribe({"posts"});
  EXPECT_FALSE(client.HasSubscription("posts"));
  client.Unsubscribe();
  EXPECT_TRUE(client.Subscriptions().empty());
}

TEST(Client, QueueIsBoundedAndOverflowDiscards) {
  Client client("id", "", QueueLimits{3, 1000});
  EXPECT_EQ(client.Enqueue({"a", "1"}), Client::SendResult::kQueuedFirst);
  EXPECT_EQ(client.Enqueue({"a", "2"}), Client::SendResult::kQueued);
  // Taking one message frees a slot: one is left, "3" and "4" bring the queue to its limit of
  // three, and "5" overflows. The overflow empties the queue and later messages are dropped.
  auto taken = client.Take(1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].data, "1");
  EXPECT_EQ(client.Enqueue({"a", "3"}), Client::SendResult::kQueued);
  EXPECT_EQ(client.Enqueue({"a", "4"}), Client::SendResult::kQueued);
  EXPECT_EQ(client.Enqueue({"a", "5"}), Client::SendResult::kOverflow);
  EXPECT_TRUE(client.IsDiscarded());
  EXPECT_FALSE(client.HasQueued());
  EXPECT_EQ(client.Enqueue({"a", "6"}), Client::SendResult::kDropped);

  // One 20-byte message exceeds the 10-byte limit even in an empty queue.
  Client big("id", "", QueueLimits{100, 10});
  EXPECT_EQ(big.Enqueue({"a", std::string(20, 'x')}), Client::SendResult::kOverflow);
}

}  // namespace
}  // namespace orvell::realtime
