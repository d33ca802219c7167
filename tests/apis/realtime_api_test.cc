// The realtime stream of the real backend over HTTP: a raw SSE client
// connects, subscribes through POST /api/realtime, and watches what record
// changes made through the records API deliver to it.

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"
#include "sse_client.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

// These ids must equal those of the users in kSetup, which spells them out again as literals.
constexpr const char* kAnn = "ann000000000001";
constexpr const char* kBob = "bob000000000001";

// "open": everyone lists and views; "notes": each user their own, by the
// "owner" relation; "board": listed by everyone, viewed by nobody but
// superusers; "pins" reference board records (required, no cascade).
constexpr const char* kSetup = R"({
  "collections": [
    {"name": "open", "type": "base", "listRule": "", "viewRule": "", "createRule": "", "updateRule": "",
     "deleteRule": "",
     "fields": [{"name": "title", "type": "text", "max": 100000}, {"name": "n", "type": "number"},
                {"name": "author", "type": "relation", "collectionId": "_kl_users_auth_", "maxSelect": 1}]},
    {"name": "notes", "type": "base", "listRule": "owner = @request.auth.id", "viewRule": "owner = @request.auth.id",
     "fields": [{"name": "title", "type": "text"},
                {"name": "owner", "type": "relation", "collectionId": "_kl_users_auth_", "maxSelect": 1}]},
    {"name": "board", "type": "base", "listRule": "", "viewRule": null, "deleteRule": "",
     "fields": [{"name": "title", "type": "text"}]}
  ],
  "records": {
    "_superusers": [{"email": "root@example.com", "password": "root-password"}],
    "users": [{"id": "ann000000000001", "email": "ann@example.com", "password": "ann-password", "name": "Ann"},
              {"id": "bob000000000001", "email": "bob@example.com", "password": "bob-password", "name": "Bob"},
              {"id": "cat000000000001", "email": "cat@example.com", "password": "cat-password", "name": "Cat"},
              {"id": "dan000000000001", "email": "dan@example.com", "password": "dan-password", "name": "Dan"},
              {"id": "eve000000000001", "email": "eve@example.com", "password": "eve-password", "name": "Eve"}]
  }})";

// Percent-encodes everything but letters, digits and the few unreserved marks, so that the quotes,
// braces and spaces of JSON survive inside a query string: "n > 5" becomes "n%20%3E%205".
std::string Encode(const std::string& text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// A topic with options, as a client library builds it.
std::string WithOptions(const std::string& topic, const std::string& options_json) {
  // The server names its events by the whole topic string as subscribed, options included, so
  // tests keep the result and compare event names with it.
  return topic + "?options=" + Encode(options_json);
}

// Each test builds a new ApiBackend from kSetup, so changed rules, records and clients do not leak
// from one test to the next. The usual order is Connect for a stream and its id, Subscribe to tie
// topics and an auth to that id, Create or a PATCH to cause events, then Seen to read them.
// Subscribing has to come before the change, since the tests count on events of later changes
// only.
class RealtimeApiTest : public ::testing::Test {
 protected:
  // libcurl's global state lives as long as the suite; the one init here is paired with the one
  // cleanup below.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void SetUp() override {
    backend_ = std::make_unique<ApiBackend>(kSetup);
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a backend
    // that failed to start.
    ASSERT_EQ(backend_->error(), "");
    root_ = backend_->root_token();
  }

  int port() const { return backend_->port(); }

  // Returns the auth token, or an empty string when the answer holds none. Passed on to Subscribe,
  // an empty token means a guest, so a failed login shows up as missing events unless the caller
  // checks it first. Email and password go into the JSON unescaped and must not contain quotes or
  // backslashes.
  std::string Login(const std::string& collection, const std::string& email, const std::string& password) {
    auto reply = Call(port(), "POST", "/api/collections/" + collection + "/auth-with-password",
                      R"({"identity":")" + email + R"(","password":")" + password + R"("})");
    auto body = reply.Json();
    if (!body.is_object() || !body.as_object().contains("token")) return "";
    return std::string(body.at("token").as_string());
  }

  // A connected client and its id (from the first event).
  struct Connected {
    // Held by pointer so that a Connected can move, for instance when a vector of them grows,
    // while the SseClient stays where it is.
    std::unique_ptr<SseClient> stream;
    // Stays empty when the first event is missing or is not KL_CONNECT.
    std::string id;
  };
  // Takes the KL_CONNECT event off the stream, which leaves only record events for Seen. That
  // matters because Seen reads "action" and "record" from each event, and the connect event has
  // neither. The stalled-reader test passes a small receive_buffer; the others keep the default.
  Connected Connect(int receive_buffer = 0) {
    Connected connected{std::make_unique<SseClient>(port(), receive_buffer), ""};
    auto first = connected.stream->Next();
    if (first && first->name == "KL_CONNECT") {
      connected.id = std::string(json::parse(first->data).at("clientId").as_string());
    }
    return connected;
  }

  // Sends the complete list of topics and returns only the status, 204 on success. An empty list
  // ends all delivery to the client. The auth that the rules are checked with is that of the token
  // given here; without one the client subscribes as a guest.
  long Subscribe(const std::string& client_id, const std::vector<std::string>& topics, const std::string& token = "") {
    json::object body{{"clientId", client_id}, {"subscriptions", json::array(topics.begin(), topics.end())}};
    return Call(port(), "POST", "/api/realtime", json::serialize(body), token).status;
  }

  // Creates a record and returns its id. The status is checked with EXPECT because googletest's
  // ASSERT macros work only in functions that return void.
  std::string Create(const std::string& collection, const json::object& data, const std::string& token) {
    auto reply = Call(port(), "POST", "/api/collections/" + collection + "/records", json::serialize(data), token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto body = reply.Json();
    return body.is_object() ? std::string(body.at("id").as_string()) : "";
  }

  // The events of `client` within a moment, as "name action record-json".
  static std::vector<std::string> Seen(SseClient& client, int ms = 1500) {
    std::vector<std::string> seen;
    // Silence can only be shown for the length of this window, so a test that expects no events is
    // as strong as the time it waits.
    for (const auto& event : client.Collect(ms)) {
      auto data = json::parse(event.data);
      seen.push_back(event.name + " " + std::string(data.at("action").as_string()) + " " +
                     json::serialize(data.at("record")));
    }
    return seen;
  }

  // Declared per test and not per suite; port(), the logins and the process id for the memory test
  // all come from it.
  std::unique_ptr<ApiBackend> backend_;
  // The superuser's token. Tests use it for changes that the collection rules would refuse to
  // others, such as creating notes, whose create rule is not set in kSetup.
  std::string root_;
};

TEST_F(RealtimeApiTest, FirstEventCarriesTheClientId) {
  // Uses SseClient directly, since Connect would take the first event off the stream and hide the
  // response head.
  SseClient client(port());
  EXPECT_NE(client.head().find("HTTP/1.1 200"), std::string::npos) << client.head();
  EXPECT_NE(client.head().find("Content-Type: text/event-stream"), std::string::npos) << client.head();
  EXPECT_NE(client.head().find("Cache-Control: no-store"), std::string::npos) << client.head();
  auto first = client.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->name, "KL_CONNECT");
  EXPECT_EQ(first->id.size(), 40u);
  // The id of the SSE event and the clientId in its data are the same 40 characters.
  EXPECT_EQ(first->data, R"({"clientId":")" + first->id + R"("})");
}

TEST_F(RealtimeApiTest, SubscriptionRequestsAreValidated) {
  auto client = Connect();
  ASSERT_FALSE(client.id.empty());
  // The same topic 1001 times: the request is refused for the number of entries, though they name
  // just one topic.
  std::vector<std::string> too_many(1001, "open/*");
  struct Case {
    const char* name;
    std::string client_id;
    std::vector<std::string> topics;
    long status;
  };
  // The rows run in order on one connected client. An unknown client id is answered 404, a missing
  // one 400. Topics come back as SSE event names, and both line feed and carriage return end a
  // line in that format, so a topic with either would spill into a field of its own, such as
  // "event:forged". The last two rows show that the refused requests left the client usable.
  const Case cases[] = {
      {"unknown client", "nobody", {"open/*"}, 404},
      {"missing client id", "", {"open/*"}, 400},
      {"1001 topics", client.id, too_many, 400},
      {"topic too long", client.id, {std::string(2501, 'a')}, 400},
      {"line feed in a topic", client.id, {"open/*\nevent:forged"}, 400},
      {"carriage return in a topic", client.id, {"open/*\rdata:forged"}, 400},
      {"valid", client.id, {"open/*", "open"}, 204},
      {"empty list", client.id, {}, 204},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(Subscribe(item.client_id, item.topics), item.status) << item.name;
  }
}

TEST_F(RealtimeApiTest, SubscribeUnsubscribeAndOptions) {
  // The client subscribes as a guest, so the users collection must be viewable by everyone for the
  // expanded author to appear.
  ASSERT_EQ(Call(port(), "PATCH", "/api/collections/users", R"({"viewRule":""})", root_).status, 200);
  auto client = Connect();
  const std::string plain = "open/*";
  const std::string only_id = WithOptions("open", R"({"query":{"fields":"id"}})");
  const std::string filtered = WithOptions("open/*", R"({"query":{"filter":"n > 5"}})");
  const std::string expanded = WithOptions("open", R"({"query":{"expand":"author","fields":"id,expand.author.name"}})");
  ASSERT_EQ(Subscribe(client.id, {plain, only_id, filtered, expanded}), 204);
  std::string id = Create("open", {{"title", "two\nlines"}, {"n", 3}, {"author", kAnn}}, root_);
  auto seen = Seen(*client.stream);
  // The test does not depend on the order in which the topics of one change are served, so both
  // lists are sorted before they are compared.
  std::sort(seen.begin(), seen.end());
  // The expected record in full, with its keys in the order the server writes them. The collection
  // id is asked from the API because kSetup does not fix it. In the raw string \n stays a
  // backslash and an n, which is how serialize writes the line break of the title.
  std::string full = R"({"author":"ann000000000001","collectionId":")" +
                     std::string(Call(port(), "GET", "/api/collections/open", "", root_).Json().at("id").as_string()) +
                     R"(","collectionName":"open","id":")" + id + R"(","n":3,"title":"two\nlines"})";
  // The filter refuses n = 3; the data of a record with a line break
  // arrives whole.
  std::vector<std::string> expected = {
      plain + " create " + full,
      expanded + " create {\"expand\":{\"author\":{\"name\":\"Ann\"}},\"id\":\"" + id + "\"}",
      only_id + " create {\"id\":\"" + id + "\"}",
  };
  std::sort(expected.begin(), expected.end());
  // Three events for four topics: comparing the whole list also proves that the filtered topic got
  // nothing.
  EXPECT_EQ(seen, expected);

  // The filter admits the update; unsubscribing from all ends delivery.
  ASSERT_EQ(Call(port(), "PATCH", "/api/collections/open/records/" + id, R"({"n":9})", root_).status, 200);
  seen = Seen(*client.stream);
  // Now n = 9 passes "n > 5", so each of the four topics delivers the update once.
  ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& s) {
    return s.starts_with(filtered + " update {");
  })) << ::testing::PrintToString(seen);
  ASSERT_EQ(Subscribe(client.id, {}), 204);
  ASSERT_EQ(Call(port(), "PATCH", "/api/collections/open/records/" + id, R"({"n":10})", root_).status, 200);
  EXPECT_TRUE(Seen(*client.stream).empty());
}

// One note owned by ann is watched by a guest, ann, bob and a superuser on the same topic. The
// list rule "owner = @request.auth.id" lets only ann and the superuser have it.
TEST_F(RealtimeApiTest, RulesDecideWithTheClientsAuth) {
  std::string ann = Login("users", "ann@example.com", "ann-password");
  std::string bob = Login("users", "bob@example.com", "bob-password");
  ASSERT_FALSE(ann.empty());
  ASSERT_FALSE(bob.empty());
  auto guest = Connect();
  auto ann_client = Connect();
  auto bob_client = Connect();
  auto root_client = Connect();
  ASSERT_EQ(Subscribe(guest.id, {"notes/*", "open/*"}), 204);
  ASSERT_EQ(Subscribe(ann_client.id, {"notes/*"}, ann), 204);
  ASSERT_EQ(Subscribe(bob_client.id, {"notes/*"}, bob), 204);
  ASSERT_EQ(Subscribe(root_client.id, {"notes/*"}, root_), 204);

  std::string note = Create("notes", {{"title", "ann's"}, {"owner", kAnn}}, root_);
  // A control for the guest: this event arrives, so the absence of the note is due to the rule and
  // not to a dead stream.
  Create("open", {{"title", "public"}}, root_);
  auto guest_seen = Seen(*guest.stream);
  ASSERT_EQ(guest_seen.size(), 1u) << ::testing::PrintToString(guest_seen);
  EXPECT_TRUE(guest_seen[0].starts_with("open/* create")) << guest_seen[0];
  auto ann_seen = Seen(*ann_client.stream);
  ASSERT_EQ(ann_seen.size(), 1u);
  EXPECT_NE(ann_seen[0].find(note), std::string::npos);
  // A shorter wait is enough here, as the server had time to deliver while the two streams before
  // were read.
  EXPECT_TRUE(Seen(*bob_client.stream, 500).empty());
  EXPECT_EQ(Seen(*root_client.stream).size(), 1u);

  // A client bound to ann cannot be taken over by bob.
  EXPECT_EQ(Subscribe(ann_client.id, {"notes/*"}, bob), 403);
  EXPECT_EQ(Subscribe(ann_client.id, {"notes/*"}), 403);
}

// Many users under one rule: their access is decided together, and each
// still sees only what the rule admits for them, also through a relation
// of the auth record and with a rule that reads other auth values.
TEST_F(RealtimeApiTest, ManyUsersUnderOneRuleSeeOnlyTheirOwn) {
  const std::vector<std::string> names = {"ann", "bob", "cat", "dan", "eve"};
  struct Rule {
    const char* list_rule;
    // In the order of names, with several titles joined by commas; an empty string means no event.
    std::vector<std::string> expected;  // per user: the titles received
  };
  // Each round creates one note for cat and one for eve, so under the three owner rules ann, bob
  // and dan get nothing. The last rule does not look at the record at all, only at the name of the
  // user, so dan gets both notes in the order of their creation: "for cat,for eve".
  const Rule rules[] = {
      {"owner = @request.auth.id", {"", "", "for cat", "", "for eve"}},
      {"owner.name = @request.auth.name", {"", "", "for cat", "", "for eve"}},
      {"owner = @request.auth.id && @request.auth.email != ''", {"", "", "for cat", "", "for eve"}},
      {"@request.auth.id != '' && @request.auth.name = 'Dan'", {"", "", "", "for cat,for eve", ""}},
  };
  std::vector<std::string> tokens;
  for (const auto& name : names) {
    tokens.push_back(Login("users", name + "@example.com", name + "-password"));
    ASSERT_FALSE(tokens.back().empty());
  }
  // All rounds share one backend. The clients are connected anew after the rule is changed, so
  // each stream holds only the two notes of its own round.
  for (const auto& rule : rules) {
    json::object patch{{"listRule", rule.list_rule}};
    ASSERT_EQ(Call(port(), "PATCH", "/api/collections/notes", json::serialize(patch), root_).status, 200);
    std::vector<Connected> clients;
    for (const auto& token : tokens) {
      clients.push_back(Connect());
      ASSERT_EQ(Subscribe(clients.back().id, {"notes/*"}, token), 204);
    }
    auto guest = Connect();
    ASSERT_EQ(Subscribe(guest.id, {"notes/*"}), 204);
    Create("notes", {{"title", "for cat"}, {"owner", "cat000000000001"}}, root_);
    Create("notes", {{"title", "for eve"}, {"owner", "eve000000000001"}}, root_);
    for (size_t i = 0; i < names.size(); ++i) {
      std::string titles;
      // Both notes exist before the first stream is read, so the long wait is needed only once;
      // the other streams fill up meanwhile.
      for (const auto& event : clients[i].stream->Collect(i == 0 ? 1500 : 300)) {
        if (!titles.empty()) titles += ",";
        titles += std::string(json::parse(event.data).at("record").at("title").as_string());
      }
      EXPECT_EQ(titles, rule.expected[i]) << rule.list_rule << " for " << names[i];
    }
    // The guest has no id and no name, so none of the four rules admits it.
    EXPECT_TRUE(Seen(*guest.stream, 300).empty()) << rule.list_rule;
  }
}

TEST_F(RealtimeApiTest, EmailOfAuthRecordsShowsOnlyToItselfAndSuperusers) {
  std::string ann = Login("users", "ann@example.com", "ann-password");
  ASSERT_EQ(Call(port(), "PATCH", "/api/collections/users", R"({"listRule":"","viewRule":""})", root_).status, 200);
  auto ann_client = Connect();
  auto root_client = Connect();
  ASSERT_EQ(Subscribe(ann_client.id, {"users/*"}, ann), 204);
  ASSERT_EQ(Subscribe(root_client.id, {"users/*"}, root_), 204);
  // The order matters below: index 0 is the update of ann, index 1 that of bob.
  for (const char* id : {kAnn, kBob}) {
    ASSERT_EQ(Call(port(), "PATCH", std::string("/api/collections/users/records/") + id, R"({"name":"N"})", root_).status,
              200);
  }
  auto ann_seen = Seen(*ann_client.stream);
  ASSERT_EQ(ann_seen.size(), 2u) << ::testing::PrintToString(ann_seen);
  EXPECT_NE(ann_seen[0].find("ann@example.com"), std::string::npos) << ann_seen[0];
  // The event for bob does arrive, as the count of 2 shows; only his email is left out of it.
  EXPECT_EQ(ann_seen[1].find("bob@example.com"), std::string::npos) << ann_seen[1];
  auto root_seen = Seen(*root_client.stream);
  ASSERT_EQ(root_seen.size(), 2u);
  EXPECT_NE(root_seen[1].find("bob@example.com"), std::string::npos) << root_seen[1];
}

TEST_F(RealtimeApiTest, DeletesAreSentAfterSuccessUnderTheirRule) {
  // "pins" make the delete of a referenced board record fail.
  json::object pins{{"name", "pins"},
                    {"type", "base"},
                    {"fields", json::array{json::object{{"name", "board"},
                                                        {"type", "relation"},
                                                        {"required", true},
                                                        {"collectionId", "board"},
                                                        {"maxSelect", 1}}}}};
  // The relation field needs the id of the board collection, which is known only from this answer.
  // It replaces the name that was first put into the field.
  auto board_info = Call(port(), "GET", "/api/collections/board", "", root_).Json();
  pins["fields"].as_array()[0].as_object()["collectionId"] = board_info.at("id");
  ASSERT_EQ(Call(port(), "POST", "/api/collections", json::serialize(pins), root_).status, 200);

  std::string kept = Create("board", {{"title", "pinned"}}, root_);
  std::string gone = Create("board", {{"title", "free"}}, root_);
  // A required relation without cascade: while this pin exists, deleting the kept record fails
  // with 400.
  Create("pins", {{"board", kept}}, root_);
  auto client = Connect();
  // Asks for the collection topic, which goes by the list rule (everyone), and for two record
  // topics, which go by the view rule (superusers). The subscription itself is accepted for all
  // three; the rules decide at delivery.
  ASSERT_EQ(Subscribe(client.id, {"board/*", "board/" + gone, "board/" + kept}), 204);

  EXPECT_EQ(Call(port(), "DELETE", "/api/collections/board/records/" + kept, "", root_).status, 400);
  // The refused delete must not be announced, on any of the topics.
  EXPECT_TRUE(Seen(*client.stream, 800).empty());
  // Sent without a token: the empty delete rule of "board" lets a guest delete.
  EXPECT_EQ(Call(port(), "DELETE", "/api/collections/board/records/" + gone).status, 204);
  auto seen = Seen(*client.stream);
  // The view rule (superusers only) refuses the record topic.
  ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
  EXPECT_TRUE(seen[0].starts_with("board/* delete {")) << seen[0];
  EXPECT_NE(seen[0].find(gone), std::string::npos);
}

TEST_F(RealtimeApiTest, PasswordChangeDropsTheAuth) {
  std::string ann = Login("users", "ann@example.com", "ann-password");
  auto client = Connect();
  ASSERT_EQ(Subscribe(client.id, {"notes/*"}, ann), 204);
  Create("notes", {{"title", "one"}, {"owner", kAnn}}, root_);
  // Proves that the subscription worked with ann's auth; otherwise the silence after the password
  // change would prove nothing.
  ASSERT_EQ(Seen(*client.stream).size(), 1u);

  // The superuser changes the password while ann's stream stays open; the client does nothing
  // itself, yet loses its auth.
  ASSERT_EQ(Call(port(), "PATCH", std::string("/api/collections/users/records/") + kAnn,
                 R"({"password":"new-password1","passwordConfirm":"new-password1"})", root_)
                .status,
            200);
  Create("notes", {{"title", "two"}, {"owner", kAnn}}, root_);
  EXPECT_TRUE(Seen(*client.stream).empty());
  // A guest again: a subscription without auth is accepted.
  EXPECT_EQ(Subscribe(client.id, {"notes/*"}), 204);
}

TEST_F(RealtimeApiTest, ExpiredTokenMakesTheClientAGuest) {
  // Has to come before the login, so that the token is issued with the short lifetime of 10
  // seconds.
  ASSERT_EQ(Call(port(), "PATCH", "/api/collections/users", R"({"authToken":{"duration":10}})", root_).status, 200);
  std::string ann = Login("users", "ann@example.com", "ann-password");
  auto client = Connect();
  ASSERT_EQ(Subscribe(client.id, {"notes/*"}, ann), 204);
  Create("notes", {{"title", "before"}, {"owner", kAnn}}, root_);
  // This must happen within the 10 seconds of the token; the wait in Seen takes up part of them.
  ASSERT_EQ(Seen(*client.stream).size(), 1u);
  // 11 seconds is more than the whole lifetime, so the token is over however fast the steps before
  // it ran.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  Create("notes", {{"title", "after"}, {"owner", kAnn}}, root_);
  EXPECT_TRUE(Seen(*client.stream).empty());
  EXPECT_EQ(Subscribe(client.id, {"notes/*"}), 204);
}

TEST_F(RealtimeApiTest, UpdatesAndDeleteArriveInCommitOrder) {
  auto client = Connect();
  // Created before the subscription, so no create event reaches the client and the total is 50
  // updates + 1 delete = 51.
  std::string id = Create("open", {{"n", 0}}, root_);
  ASSERT_EQ(Subscribe(client.id, {"open/" + id}), 204);
  // Each request is answered before the next is sent, which fixes the commit order as n = 1 to 50.
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(Call(port(), "PATCH", "/api/collections/open/records/" + id, "{\"n\":" + std::to_string(i) + "}").status,
              200);
  }
  ASSERT_EQ(Call(port(), "DELETE", "/api/collections/open/records/" + id).status, 204);
  std::vector<SseEvent> events;
  // Leaves the loop early when no further event comes, so a lost event ends in the count check
  // below and not in an endless wait.
  while (events.size() < 51) {
    auto event = client.stream->Next();
    if (!event) break;
    events.push_back(std::move(*event));
  }
  ASSERT_EQ(events.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    auto data = json::parse(events[i].data);
    EXPECT_EQ(data.at("action").as_string(), "update");
    // The events count from 0 and n from 1: events[0] holds n = 1, events[49] holds n = 50, and
    // events[50] is the delete.
    EXPECT_EQ(data.at("record").at("n").to_number<int>(), i + 1);
  }
  EXPECT_EQ(json::parse(events[50].data).at("action").as_string(), "delete");
}

// Resident memory of a process in kB, read from Linux's /proc, or -1 when the process or the line
// is not there. For a line like "VmRSS:   51200 kB", substr(6) cuts off the label, and stol skips
// the blanks and stops at the unit, giving 51200.
long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(RealtimeApiTest, StalledReadersAreClosedAndHoldNoMemory) {
  constexpr int kStalled = 5;
  std::vector<Connected> stalled;
  for (int i = 0; i < kStalled; ++i) {
    // With a small receive buffer, and nobody reading after Connect, the connection soon takes no
    // more data, and what follows has to wait in the server.
    stalled.push_back(Connect(4096));
    ASSERT_EQ(Subscribe(stalled.back().id, {"open/*"}), 204);
  }
  auto healthy = Connect();
  ASSERT_EQ(Subscribe(healthy.id, {"open/*"}), 204);
  // Warm up the server's caches and pools before the baseline.
  for (int i = 0; i < 100; ++i) Create("open", {{"title", "warm"}}, root_);
  // Reads off the warm-up events until a second passes without one, so that they do not count
  // among the 1500 below.
  while (healthy.stream->Next(1000)) {
  }
  // Taken with all six clients connected and the caches warm, so the difference measures what the
  // waiting events cost.
  long before = RssKb(backend_->pid());
  ASSERT_GT(before, 0);

  // Unbounded, each stalled reader would hold 1500 x 20 kB = 30 MB.
  std::string title(20000, 'x');
  std::string last;
  // Adds up the events read during the loop and those read after it; only the sum has to be 1500.
  size_t healthy_count = 0;
  for (int i = 0; i < 1500; ++i) {
    last = Create("open", {{"title", title}, {"n", i}}, root_);
    // The healthy reader keeps reading meanwhile.
    if (i % 50 == 0) healthy_count += healthy.stream->Collect(10).size();
  }
  long after = RssKb(backend_->pid());
  // The limit is 65536 kB, or 64 MB. Five readers with unbounded queues would hold about 5 x 30 =
  // 150 MB, well above it.
  EXPECT_LT(after - before, 64 * 1024) << "RSS before " << before << " kB, after " << after << " kB";
  // Dropping events silently would not be enough: the server has to end the stream, so that a
  // reader can tell it has missed something.
  for (auto& client : stalled) EXPECT_TRUE(client.stream->WaitClosed(30000));

  // The healthy client got everything, the last record included.
  bool saw_last = false;
  // Three seconds without an event count as the end of the backlog.
  for (;;) {
    auto event = healthy.stream->Next(3000);
    if (!event) break;
    ++healthy_count;
    // The id of the record created last appears in the data of its event, which tells it apart
    // from the others with the same title.
    if (event->data.find(last) != std::string::npos) saw_last = true;
  }
  EXPECT_TRUE(saw_last);
  EXPECT_EQ(healthy_count, 1500u);
}

}  // namespace
}  // namespace orvell::testing
