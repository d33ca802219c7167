/*
 * Tests the broker against in-memory streams, following messages from Send through the client's
 * queue and the deliver callback to the stream. The fixture's callback writes the bare message
 * data, so a stream's text is simply the data joined together. Delivery and closing can happen
 * after Send returns, so the tests poll for their outcome. Streams that stop reading, idle clients
 * and expired clients must each be removed without a request from the test.
 */
#include "realtime/broker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace orvell::realtime {
namespace {

using namespace std::chrono_literals;

// A stream that records what it is given and can pretend its client
// stopped reading.
class FakeStream final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void WriteHeader(int) override {}
  Result<void> Write(std::string_view data) override { return WriteNoWait(std::string(data)); }
  Result<void> Flush() override { return {}; }
  // A stalled stream still reports success and merely counts the bytes as unsent, so the backlog
  // is visible through Unsent and not through an error.
  Result<void> WriteNoWait(std::string data) override {
    std::lock_guard lock(mu_);
    if (stalled_) {
      unsent_ += data.size();
    } else {
      written_ += data;
    }
    return {};
  }
  size_t Unsent() const override {
    std::lock_guard lock(mu_);
    return unsent_;
  }
  void Abort() override { aborted_ = true; }
  bool Written() const override { return true; }
  int Status() const override { return 200; }
  std::shared_ptr<ResponseWriter> KeepOpen() override { return nullptr; }
  void Close() override { closed_ = true; }
  bool Done() const override { return false; }
  void OnClose(std::function<void()>) override {}

  void Stall() {
    std::lock_guard lock(mu_);
    stalled_ = true;
  }
  std::string written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  // Atomic because the test polls these flags while the broker may set them from another thread.
  std::atomic<bool> aborted_{false};
  std::atomic<bool> closed_{false};

 private:
  mutable std::mutex mu_;
  http::Headers headers_;
  std::string written_;
  size_t unsent_ = 0;
  bool stalled_ = false;
};

// Polls every 10 ms for up to 500 rounds, about five seconds, then checks one last time. A passing
// condition returns at once, so the long limit costs time just on failure.
template <class Predicate>
bool Eventually(Predicate predicate) {
  for (int i = 0; i < 500; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

struct Fixture {
  explicit Fixture(Broker::Options options = {}) {
    broker = Broker::Create(options, logs::Logger(nullptr));
    broker->SetDeliver([](const ClientPtr&, Message& message, std::string& out) -> Result<void> {
      out += message.data;
      return {};
    });
  }
  // The stream is attached before registration, so the broker never meets this client without one.
  ClientPtr Add(const std::string& id, std::shared_ptr<FakeStream> stream, QueueLimits limits = {}) {
    auto client = std::make_shared<Client>(id, "", limits);
    client->AttachStream(stream);
    broker->Register(client);
    return client;
  }
  std::shared_ptr<Broker> broker;
};

TEST(Broker, DeliversEachClientsMessagesInOrder) {
  Fixture fixture;
  auto stream = std::make_shared<FakeStream>();
  auto client = fixture.Add("a", stream);
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    fixture.broker->Send(client, Message{"x", std::to_string(i) + ","});
    expected += std::to_string(i) + ",";
  }
  EXPECT_TRUE(Eventually([&] { return stream->written() == expected; })) << stream->written();
  EXPECT_TRUE(fixture.broker->ClientById("a").has_value());
  EXPECT_FALSE(fixture.broker->ClientById("b").has_value());
}

TEST(Broker, OverflowClosesOnlyThatClient) {
  Fixture fixture;
  auto slow_stream = std::make_shared<FakeStream>();
  auto fast_stream = std::make_shared<FakeStream>();
  slow_stream->Stall();
  // The limits are a message count and a byte total. With 64 KiB messages the 1 MiB total is used
  // up by 16 of them, well before the count of 50, and the 200 sends go far past both.
  auto slow = fixture.Add("slow", slow_stream, QueueLimits{50, 1 << 20});
  auto fast = fixture.Add("fast", fast_stream);
  std::string big(64 * 1024, 'x');  // fills the stream's backlog after a few
  for (int i = 0; i < 200; ++i) {
    fixture.broker->Send(slow, Message{"x", big});
    fixture.broker->Send(fast, Message{"x", "m"});
  }
  EXPECT_TRUE(Eventually([&] { return slow_stream->aborted_.load(); }));
  EXPECT_TRUE(slow->IsDiscarded());
  EXPECT_FALSE(fixture.broker->ClientById("slow").has_value());
  // The fast client must get all 200 one-byte messages although the other client was dropped
  // during the same loop.
  EXPECT_TRUE(Eventually([&] { return fast_stream->written().size() == 200; }));
  EXPECT_EQ(fixture.broker->TotalClients(), 1u);
}

TEST(Broker, StuckStreamIsClosedAfterTheDeadline) {
  Broker::Options options;
  // The sweep runs much more often than the deadline, so the stall is noticed soon after it
  // expires. A single short message rules out queue overflow as the cause.
  options.stall_deadline = 200ms;
  options.sweep_interval = 20ms;
  Fixture fixture(options);
  auto stream = std::make_shared<FakeStream>();
  stream->Stall();
  auto client = fixture.Add("stuck", stream);
  fixture.broker->Send(client, Message{"x", "one"});
  EXPECT_TRUE(Eventually([&] { return stream->aborted_.load(); }));
  EXPECT_EQ(fixture.broker->TotalClients(), 0u);
}

TEST(Broker, IdleAndMaximumLifetimesEndClients) {
  Broker::Options options;
  options.sweep_interval = 20ms;
  Fixture fixture(options);
  auto idle_stream = std::make_shared<FakeStream>();
  auto idle = fixture.Add("idle", idle_stream);
  // The arguments are the idle time and the maximum lifetime. Setting the other one to an hour
  // leaves each client a single reason to end, and both must finish through Close.
  idle->SetTimeouts(100ms, 1h);
  auto old_stream = std::make_shared<FakeStream>();
  auto old = fixture.Add("old", old_stream);
  old->SetTimeouts(1h, 150ms);
  EXPECT_TRUE(Eventually([&] { return idle_stream->closed_.load() && old_stream->closed_.load(); }));
  EXPECT_EQ(fixture.broker->TotalClients(), 0u);
}

TEST(Broker, ChunksClients) {
  Fixture fixture;
  for (int i = 0; i < 7; ++i) fixture.Add(std::to_string(i), std::make_shared<FakeStream>());
  // Seven clients in chunks of three give 3, 3 and 1. A chunk size of 0 gives seven chunks, as a
  // size of 1 would.
  auto chunks = fixture.broker->ChunkedClients(3);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].size(), 1u);
  EXPECT_EQ(fixture.broker->ChunkedClients(0).size(), 7u);
}

}  // namespace
}  // namespace orvell::realtime
