// The sign-in routes over HTTP against the real backend, with the OTP and
// login alert mails delivered to an SMTP peer on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <future>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "apis/blackbox_support.h"
#include "apis/curl_client.h"
#include "support/smtp_peer.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

constexpr const char* kSetup = R"json({
  "collections": [
    {"name": "members", "type": "auth",
     "fields": [{"name": "username", "type": "text"}],
     "indexes": ["CREATE UNIQUE INDEX idx_members_username ON members (username)"],
     "passwordAuth": {"enabled": true, "identityFields": ["email", "username"]},
     "otp": {"enabled": true, "duration": 600, "length": 6}},
    {"name": "guards", "type": "auth", "otp": {"enabled": true, "duration": 600, "length": 6}},
    {"name": "empty", "type": "auth"}
  ],
  "records": {
    "_superusers": [{"email": "root@example.com", "password": "root-password-1"}],
    "members": [
      {"email": "ann@example.com", "password": "ann-password-1", "username": "ann", "verified": true},
      {"email": "bob@example.com", "password": "bob-password-1", "username": "bob", "verified": true},
      {"email": "cid@example.com", "password": "cid-password-1", "username": "cid", "verified": true},
      {"email": "dee@example.com", "password": "dee-password-1", "username": "dee", "verified": true},
      {"email": "eve@example.com", "password": "eve-password-1", "username": "eve"},
      {"email": "nosave@example.com", "password": "nosave-password-1", "username": "nosave"}
    ],
    "guards": [
      {"email": "gus@example.com", "password": "gus-password-1", "verified": true},
      {"email": "hal@example.com", "password": "hal-password-1", "verified": true}
    ]
  }
})json";

// The real backend with its mail delivered to an SMTP peer on loopback.
class AuthApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartSuite(""); }
  static void StartSuite(const std::string& server) {
    peer_ = new SmtpPeer();
    ASSERT_NE(peer_->port(), 0) << peer_->output();
    backend_ = new ApiBackend(kSetup, server);
    ASSERT_EQ(backend_->error(), "") << backend_->output();
    auto patched = Call(port(), "PATCH", "/api/settings",
                        R"({"meta":{"appName":"Orchard","senderName":"Orchard","senderAddress":"hello@orchard.test"},
                            "smtp":{"enabled":true,"host":"127.0.0.1","port":)" +
                            std::to_string(peer_->port()) + "}}",
                        root());
    ASSERT_EQ(patched.status, 200) << patched.body;
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
    delete peer_;
    peer_ = nullptr;
  }
  static int port() { return backend_->port(); }
  static const std::string& root() { return backend_->root_token(); }

  static Reply Post(const std::string& path, const json::object& body, const std::string& token = "",
                    const std::vector<std::string>& headers = {}) {
    return Call(port(), "POST", path, json::serialize(body), token, headers);
  }
  static Reply Login(const std::string& collection, const std::string& identity, const std::string& password,
                     const std::string& mfa_id = "", const std::vector<std::string>& headers = {}) {
    json::object body{{"identity", identity}, {"password", password}};
    if (!mfa_id.empty()) body["mfaId"] = mfa_id;
    return Post("/api/collections/" + collection + "/auth-with-password", body, "", headers);
  }
  static std::string RequestOtp(const std::string& collection, const std::string& email) {
    auto reply = Post("/api/collections/" + collection + "/request-otp", {{"email", email}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto json = reply.Json();
    return json.is_object() && json.as_object().contains("otpId") ? std::string(json.at("otpId").as_string()) : "";
  }
  struct Otp {
    std::string id;
    std::string code;
  };
  // Requests an OTP for a known address and reads its code from the mail
  // that arrives for it.
  static Otp MailedOtp(const std::string& collection, const std::string& email) {
    std::size_t before = MailsTo(email, "OTP for").size();
    Otp otp{RequestOtp(collection, email), ""};
    for (int i = 0; i < 200 && otp.code.empty(); ++i) {
      auto mails = MailsTo(email, "OTP for");
      if (mails.size() > before) {
        std::smatch match;
        if (std::regex_search(mails.back(), match, std::regex("<strong>([0-9]+)</strong>"))) otp.code = match[1];
      }
      if (otp.code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return otp;
  }
  static Reply OtpLogin(const std::string& collection, const std::string& otp_id, const std::string& code,
                        const std::string& mfa_id = "") {
    std::string path = "/api/collections/" + collection + "/auth-with-otp";
    if (!mfa_id.empty()) path += "?mfaId=" + mfa_id;
    return Post(path, {{"otpId", otp_id}, {"password", code}});
  }
  // The bodies of the mails to `email` whose subject begins with `subject`.
  static std::vector<std::string> MailsTo(const std::string& email, const std::string& subject) {
    std::vector<std::string> found;
    for (const auto& mail : peer_->Messages()) {
      if (MailHeader(mail.data, "To") == email && MailHeader(mail.data, "Subject").starts_with(subject)) {
        found.push_back(DecodeQuotedPrintable(mail.data));
      }
    }
    return found;
  }
  static std::size_t AlertsTo(const std::string& email) { return MailsTo(email, "Login from a new location").size(); }
  // Waits for the background mail of the OTP to record where it went.
  static void WaitForSentTo(const std::string& otp_id) {
    for (int i = 0; i < 200; ++i) {
      auto rows = Call(port(), "POST", "/api/sql",
                       json::serialize(json::object{{"query", "SELECT sentTo FROM _otps WHERE id = '" + otp_id +
                                                                  "' AND sentTo != ''"}}),
                       root());
      if (rows.body.find("@") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the OTP " << otp_id << " never got its sentTo";
  }
  // The first column of the first row of `query`, as text.
  static std::string SqlValue(const std::string& query) {
    auto reply = Call(port(), "POST", "/api/sql", json::serialize(json::object{{"query", query}}), root());
    auto json = reply.Json();
    if (!json.is_object() || json.at("rows").as_array().empty()) return "";
    const auto& cell = json.at("rows").at(0).as_array().at(0);
    return cell.is_string() ? std::string(cell.as_string()) : json::serialize(cell);
  }
  static std::string TokenOf(const Reply& reply) {
    auto json = reply.Json();
    return json.is_object() && json.as_object().contains("token") ? std::string(json.at("token").as_string()) : "";
  }

  static SmtpPeer* peer_;
  static ApiBackend* backend_;
};

SmtpPeer* AuthApiTest::peer_ = nullptr;
ApiBackend* AuthApiTest::backend_ = nullptr;

TEST_F(AuthApiTest, PasswordLoginByEveryIdentityFieldAndTheSameFailureForUnknownOnes) {
  struct Case {
    const char* name;
    json::object body;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"email", {{"identity", "ann@example.com"}, {"password", "ann-password-1"}}, 200, nullptr},
      {"username", {{"identity", "ann"}, {"password", "ann-password-1"}}, 200, nullptr},
      {"named field", {{"identity", "ann"}, {"password", "ann-password-1"}, {"identityField", "username"}}, 200,
       nullptr},
      {"wrong password", {{"identity", "ann@example.com"}, {"password", "nope"}}, 400, "Failed to authenticate."},
      {"unknown identity", {{"identity", "zed@example.com"}, {"password", "nope"}}, 400, "Failed to authenticate."},
      {"not an identity field",
       {{"identity", "ann"}, {"password", "ann-password-1"}, {"identityField", "name"}},
       400,
       "An error occurred while validating the submitted data."},
      {"missing password", {{"identity", "ann"}}, 400, "An error occurred while validating the submitted data."},
  };
  for (const auto& test : cases) {
    auto reply = Post("/api/collections/members/auth-with-password", test.body);
    EXPECT_EQ(reply.status, test.status) << test.name << ": " << reply.body;
    if (test.status == 200) {
      auto json = reply.Json().as_object();
      EXPECT_EQ(json.at("record").at("email"), "ann@example.com") << test.name;
      EXPECT_FALSE(json.at("record").as_object().contains("password")) << test.name;
      EXPECT_FALSE(TokenOf(reply).empty()) << test.name;
    } else {
      EXPECT_EQ(reply.Json().at("message"), test.message) << test.name;
    }
  }
  // Unknown and wrong give the very same body.
  EXPECT_EQ(Login("members", "zed@example.com", "x").body, Login("members", "ann@example.com", "x").body);
  EXPECT_EQ(Login("nope", "ann@example.com", "x").status, 404);
}

// An unknown identity costs a bcrypt check like a wrong password does, also
// in a collection that has no records at all.
TEST_F(AuthApiTest, UnknownIdentitiesTakeAboutAsLongAsWrongPasswords) {
  auto median = [](const std::function<void()>& login) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
      auto start = std::chrono::steady_clock::now();
      login();
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  double wrong = median([] { Login("members", "bob@example.com", "wrong-password"); });
  double unknown = median([] { Login("members", "nobody@example.com", "wrong-password"); });
  double empty = median([] { Login("empty", "nobody@example.com", "wrong-password"); });
  // Generous bounds: the point is a bcrypt check (tens of milliseconds)
  // against none at all (well under one).
  EXPECT_GT(unknown, wrong / 3) << "wrong " << wrong << "s, unknown " << unknown << "s";
  EXPECT_GT(empty, wrong / 3) << "wrong " << wrong << "s, empty collection " << empty << "s";
}

TEST_F(AuthApiTest, OtpLoginWithTheMailedCode) {
  auto [id, code] = MailedOtp("members", "bob@example.com");
  ASSERT_EQ(id.size(), 15u);
  ASSERT_EQ(code.size(), 6u);
  auto wrong = OtpLogin("members", id, code == "000000" ? "111111" : "000000");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.Json().at("message"), "Invalid or expired OTP.");
  EXPECT_EQ(OtpLogin("guards", id, code).status, 400);  // another collection's OTP
  auto ok = OtpLogin("members", id, code);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Json().at("record").at("email"), "bob@example.com");
  EXPECT_EQ(OtpLogin("members", id, code).status, 400);  // used up
}

// Wrong codes are counted with the OTP: five are answered 400, the sixth
// attempt is refused with 429 even with the right code. A decoy id of an
// unknown address behaves the same.
TEST_F(AuthApiTest, TheSixthAttemptIsRefusedForRealAndDecoyOtps) {
  auto [real, code] = MailedOtp("members", "cid@example.com");
  ASSERT_FALSE(code.empty());
  std::string decoy = RequestOtp("members", "ghost@example.com");
  ASSERT_EQ(decoy.size(), 15u);
  std::string wrong_code = code == "000000" ? "111111" : "000000";
  for (const std::string& id : {real, decoy}) {
    for (int i = 0; i < 5; ++i) {
      auto reply = OtpLogin("members", id, wrong_code);
      EXPECT_EQ(reply.status, 400) << "attempt " << i + 1 << ": " << reply.body;
    }
    auto sixth = OtpLogin("members", id, id == real ? code : wrong_code);
    EXPECT_EQ(sixth.status, 429) << sixth.body;
    EXPECT_EQ(sixth.Json().at("message"), "Too many attempts, please try again later with a new OTP.");
  }
}

// Eleven requests for one address: the eleventh repeats the newest id, for
// an existing account and for an unknown address alike.
TEST_F(AuthApiTest, OtpRequestsReuseTheNewestIdAfterTenForKnownAndUnknownAddresses) {
  for (const std::string email : {"dee@example.com", "phantom@example.com"}) {
    std::vector<std::string> ids;
    for (int i = 0; i < 11; ++i) ids.push_back(RequestOtp("members", email));
    std::vector<std::string> first_ten(ids.begin(), ids.begin() + 10);
    std::sort(first_ten.begin(), first_ten.end());
    EXPECT_EQ(std::unique(first_ten.begin(), first_ten.end()), first_ten.end()) << email;
    EXPECT_EQ(ids[10], ids[9]) << email;
    for (const auto& id : ids) EXPECT_EQ(id.size(), 15u) << email;
  }
}

// The answer for an unknown address has the same form as a real one and
// takes comparable time: both hash a code.
TEST_F(AuthApiTest, OtpRequestsForUnknownAddressesLookAndTakeAlike) {
  auto timed = [](const std::string& email, std::string& body) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto reply = Post("/api/collections/members/request-otp", {{"email", email}});
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_EQ(reply.status, 200);
      body = reply.body;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  std::string real_body, decoy_body;
  double real = timed("ann@example.com", real_body);
  double decoy = timed("nobody-here@example.com", decoy_body);
  EXPECT_GT(decoy, real / 3) << "real " << real << "s, decoy " << decoy << "s";
  EXPECT_GT(real, decoy / 3) << "real " << real << "s, decoy " << decoy << "s";
  auto real_json = json::parse(real_body).as_object();
  auto decoy_json = json::parse(decoy_body).as_object();
  EXPECT_EQ(real_json.size(), 1u);
  EXPECT_EQ(decoy_json.size(), 1u);
  EXPECT_EQ(real_json.at("otpId").as_string().size(), decoy_json.at("otpId").as_string().size());
}

// Ten logins at once with the same code: the OTP completes exactly one.
// Every attempt takes one of the OTP's five before its code is compared,
// so parallel guesses cannot slip past the limit either.
TEST_F(AuthApiTest, AnOtpCompletesExactlyOneOfTenParallelLogins) {
  auto [id, code] = MailedOtp("guards", "hal@example.com");
  ASSERT_FALSE(code.empty());
  std::vector<std::future<long>> logins;
  for (int i = 0; i < 10; ++i) {
    logins.push_back(std::async(std::launch::async, [&] { return OtpLogin("guards", id, code).status; }));
  }
  int ok = 0;
  for (auto& login : logins) {
    long status = login.get();
    if (status == 200) {
      ++ok;
    } else {
      // Used up (400), or past the attempts the OTP allows (429).
      EXPECT_TRUE(status == 400 || status == 429) << status;
    }
  }
  EXPECT_EQ(ok, 1);
}

// An OTP mailed to an unverified address verifies it and replaces the
// password that whoever registered the address chose.
TEST_F(AuthApiTest, OtpLoginVerifiesTheAddressAndDropsTheOldPassword) {
  ASSERT_EQ(Login("members", "eve@example.com", "eve-password-1").status, 200);
  auto otp = MailedOtp("members", "eve@example.com");
  WaitForSentTo(otp.id);
  auto reply = OtpLogin("members", otp.id, otp.code);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Json().at("record").at("verified"), true);
  EXPECT_EQ(Login("members", "eve@example.com", "eve-password-1").status, 400);
  // The token of the OTP login is signed with the stored key.
  EXPECT_EQ(Call(port(), "POST", "/api/collections/members/auth-refresh", "", TokenOf(reply)).status, 200);
}

// When the record cannot be saved after the OTP login, the token still
// matches what is stored.
// The test server refuses saves of "nosave" records (auth_test_server.cc).
class AuthHooksTest : public AuthApiTest {
 protected:
  static void SetUpTestSuite() { StartSuite("apis_auth_test_server"); }
};

TEST_F(AuthHooksTest, AFailedSaveAfterOtpLoginAnswersWithAStoredKeysToken) {
  auto otp = MailedOtp("members", "nosave@example.com");
  WaitForSentTo(otp.id);
  auto reply = OtpLogin("members", otp.id, otp.code);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Json().at("record").at("verified"), false);
  auto refreshed = Call(port(), "POST", "/api/collections/members/auth-refresh", "", TokenOf(reply));
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(Login("members", "nosave@example.com", "nosave-password-1").status, 200);
}

TEST_F(AuthApiTest, MfaNeedsTwoDifferentMethodsInEitherOrder) {
  auto enabled = Call(port(), "PATCH", "/api/collections/guards", R"({"mfa":{"enabled":true,"duration":600}})", root());
  ASSERT_EQ(enabled.status, 200) << enabled.body;

  // Password first.
  auto first = Login("guards", "gus@example.com", "gus-password-1");
  ASSERT_EQ(first.status, 401) << first.body;
  std::string mfa = std::string(first.Json().at("mfaId").as_string());
  EXPECT_EQ(first.Json().as_object().size(), 1u);
  auto same = Login("guards", "gus@example.com", "gus-password-1", mfa);
  EXPECT_EQ(same.status, 400);
  EXPECT_EQ(same.Json().at("message"), "A different authentication method is required.");
  auto otp = MailedOtp("guards", "gus@example.com");
  auto second = OtpLogin("guards", otp.id, otp.code, mfa);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_FALSE(TokenOf(second).empty());
  // The session is used up.
  EXPECT_EQ(Login("guards", "gus@example.com", "gus-password-1", mfa).status, 400);

  // OTP first.
  otp = MailedOtp("guards", "gus@example.com");
  auto otp_first = OtpLogin("guards", otp.id, otp.code);
  ASSERT_EQ(otp_first.status, 401) << otp_first.body;
  mfa = std::string(otp_first.Json().at("mfaId").as_string());
  auto done = Login("guards", "gus@example.com", "gus-password-1", mfa);
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(Login("guards", "gus@example.com", "gus-password-1", "nosuchsession12").status, 400);

  auto methods = Call(port(), "GET", "/api/collections/guards/auth-methods").Json();
  EXPECT_EQ(methods.at("mfa").at("enabled"), true);
  EXPECT_EQ(methods.at("mfa").at("duration"), 600);
  EXPECT_EQ(methods.at("otp").at("enabled"), true);
  EXPECT_EQ(methods.at("password").at("identityFields"), json::array{"email"});
  EXPECT_EQ(methods.at("emailPassword"), true);
  EXPECT_EQ(methods.at("usernamePassword"), false);
  EXPECT_EQ(methods.at("authProviders"), nullptr);
  ASSERT_EQ(Call(port(), "PATCH", "/api/collections/guards", R"({"mfa":{"enabled":false}})", root()).status, 200);
}

TEST_F(AuthApiTest, RefreshRenewsRegularTokensAndKeepsImpersonationTokens) {
  std::string token = TokenOf(Login("members", "ann@example.com", "ann-password-1"));
  ASSERT_FALSE(token.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later "exp"
  auto refreshed = Call(port(), "POST", "/api/collections/members/auth-refresh", "", token);
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_NE(TokenOf(refreshed), token);
  EXPECT_EQ(Call(port(), "POST", "/api/collections/guards/auth-refresh", "", token).status, 403);
  EXPECT_EQ(Call(port(), "POST", "/api/collections/members/auth-refresh").status, 401);

  auto ann = Call(port(), "GET", "/api/collections/members/records?filter=(email='ann@example.com')", "", root());
  std::string ann_id(ann.Json().at("items").at(0).at("id").as_string());
  auto impersonated = Post("/api/collections/members/impersonate/" + ann_id, {{"duration", 100}}, root());
  ASSERT_EQ(impersonated.status, 200) << impersonated.body;
  std::string static_token = TokenOf(impersonated);
  auto kept = Call(port(), "POST", "/api/collections/members/auth-refresh", "", static_token);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(TokenOf(kept), static_token);

  // Only superusers impersonate.
  EXPECT_EQ(Post("/api/collections/members/impersonate/" + ann_id, {}, token).status, 403);
  EXPECT_EQ(Post("/api/collections/members/impersonate/" + ann_id, {}).status, 401);
  EXPECT_EQ(Post("/api/collections/members/impersonate/nosuchrecord123", {}, root()).status, 404);
  EXPECT_EQ(Post("/api/collections/members/impersonate/" + ann_id, {{"duration", -1}}, root()).status, 400);
  EXPECT_EQ(Post("/api/collections/members/impersonate/" + ann_id, {{"duration", "long"}}, root()).status, 400);
  // A lifetime beyond every clock still gives a token that works.
  auto forever = Post("/api/collections/members/impersonate/" + ann_id,
                      {{"duration", std::numeric_limits<int64_t>::max()}}, root());
  ASSERT_EQ(forever.status, 200) << forever.body;
  EXPECT_EQ(Call(port(), "POST", "/api/collections/members/auth-refresh", "", TokenOf(forever)).status, 200);
}

TEST_F(AuthApiTest, AChangedPasswordInvalidatesEarlierTokens) {
  auto login = Login("members", "dee@example.com", "dee-password-1");
  std::string token = TokenOf(login);
  std::string id(login.Json().at("record").at("id").as_string());
  auto changed = Call(port(), "PATCH", "/api/collections/members/records/" + id,
                      R"({"password":"dee-password-2","passwordConfirm":"dee-password-2"})", root());
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(Call(port(), "POST", "/api/collections/members/auth-refresh", "", token).status, 401);
  EXPECT_EQ(Login("members", "dee@example.com", "dee-password-2").status, 200);
}

// The first login remembers where it came from; a known place sends no
// alert, a new browser does.
TEST_F(AuthApiTest, ALoginFromANewPlaceMailsAnAlert) {
  const std::string email = "bob@example.com";
  std::size_t before = AlertsTo(email);
  auto login = [&](const std::string& agent) {
    return Login("members", email, "bob-password-1", "", {"User-Agent: " + agent}).status;
  };
  ASSERT_EQ(login("browser-one"), 200);  // maybe the first: remembered, nothing sent
  std::size_t after_first = AlertsTo(email);
  EXPECT_LE(after_first, before + 1);
  ASSERT_EQ(login("browser-one"), 200);
  EXPECT_EQ(AlertsTo(email), after_first);
  ASSERT_EQ(login("browser-two"), 200);
  // The login waited for the mail to be handed over.
  auto alerts = MailsTo(email, "Login from a new location");
  ASSERT_EQ(alerts.size(), after_first + 1);
  EXPECT_NE(alerts.back().find(" - 127.0.0.1 browser-two"), std::string::npos) << alerts.back();
}

// Mail that cannot be delivered: the OTP nobody received is removed, and a
// login from a new place still succeeds but is not remembered, so the next
// one tries the alert again.
TEST_F(AuthApiTest, UndeliverableMailRemovesTheOtpAndNeverFailsALogin) {
  auto broken = Call(port(), "PATCH", "/api/settings", R"({"smtp":{"enabled":true,"host":"127.0.0.1","port":1}})",
                     root());
  ASSERT_EQ(broken.status, 200) << broken.body;
  std::string id = RequestOtp("members", "cid@example.com");
  std::string left = "1";
  for (int i = 0; i < 200 && left != "0"; ++i) {
    left = SqlValue("SELECT count(*) FROM _otps WHERE id = '" + id + "'");
    if (left != "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(left, "0");

  auto login = [](const std::string& agent) {
    return Login("members", "cid@example.com", "cid-password-1", "", {"User-Agent: " + agent}).status;
  };
  EXPECT_EQ(login("first-browser"), 200);  // the first origin needs no mail
  EXPECT_EQ(login("second-browser"), 200);
  EXPECT_EQ(login("second-browser"), 200);
  EXPECT_EQ(SqlValue("SELECT count(*) FROM _authOrigins o JOIN members m ON m.id = o.recordRef "
                     "WHERE m.email = 'cid@example.com'"),
            "1");
  auto restored = Call(port(), "PATCH", "/api/settings",
                       R"({"smtp":{"enabled":true,"host":"127.0.0.1","port":)" + std::to_string(peer_->port()) + "}}",
                       root());
  ASSERT_EQ(restored.status, 200) << restored.body;
}

TEST_F(AuthApiTest, TheVeryFirstLoginSendsNoAlert) {
  const std::string email = "ann@example.com";
  // Nothing was sent for a first login, nor for one from a known place.
  std::size_t before = AlertsTo(email);
  ASSERT_EQ(Login("members", email, "ann-password-1").status, 200);
  EXPECT_EQ(AlertsTo(email), before);
}

}  // namespace
}  // namespace orvell::testing
