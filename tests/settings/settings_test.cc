/*
 * Tests the settings record through its whole life: JSON output and merging input, masking, the
 * stored form with and without an encryption key, validation, and the choice of a rate limit rule.
 * The tests start from a default record and change only the fields they need, so the built-in
 * defaults are part of what many assertions rely on. Validation results form a tree, which the
 * tests address by a path of JSON names and list indexes.
 */
#include "settings/settings.h"

#include <cstdlib>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "settings/rate_limit_lookup.h"
#include "settings/settings_json.h"
#include "validation/errors.h"

namespace orvell::settings {
namespace {

namespace json = boost::json;

// Returns the content of the "value" column whether it is held as a blob or as a string, and an
// empty string if there is no such column. A column of another type makes std::get throw, which
// fails the test.
std::string StoredValue(const ColumnMap& columns) {
  for (const auto& [name, value] : columns) {
    if (name != "value") continue;
    if (const auto* blob = std::get_if<Blob>(&value)) return blob->bytes;
    return std::get<std::string>(value);
  }
  return "";
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The last argument of setenv overwrites a value that is already there. The destructor removes
  // the variable and does not bring an earlier value back, so use names that nothing else needs.
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  // Just the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
};

TEST(SettingsTest, DefaultsAndTheirJsonForm) {
  json::object out = WriteSettingsJson(SettingsRecord{});
  EXPECT_EQ(json::serialize(out["rateLimits"]),
            R"({"rules":[{"label":"*:auth","audience":"","duration":3,"maxRequests":2},)"
            R"({"label":"*:create","audience":"","duration":5,"maxRequests":20},)"
            R"({"label":"/api/batch","audience":"","duration":1,"maxRequests":3},)"
            R"({"label":"/api/","audience":"","duration":10,"maxRequests":300}],"excludedIPs":[],"enabled":false})");
  EXPECT_EQ(json::serialize(out["superuserIPs"]), "[]");
  // A Boost.JSON object iterates in insertion order, so this checks the order of the sections as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& entry : out) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"superuserIPs", "smtp", "backups", "s3", "meta", "rateLimits",
                                            "trustedProxy", "batch", "logs"}));
  EXPECT_TRUE(ValidateSettings(SettingsRecord{}, nullptr).empty());
}

TEST(SettingsTest, ReadingMergesAndRefusesWrongTypes) {
  SettingsRecord record;
  // The unknown key is not an error; it is passed over.
  ASSERT_TRUE(ReadSettingsJsonText(R"({"meta":{"appName":"Orvell"},"rateLimits":{"rules":[]},"unknown":1})", record));
  EXPECT_EQ(record.meta.app_name, "Orvell");
  EXPECT_EQ(record.meta.sender_name, "Support") << "absent keys keep their values";
  EXPECT_TRUE(record.rate_limits.rules.empty()) << "a present list replaces the whole list";

  // The valid appName stands before the port of the wrong type, so a reader that wrote fields
  // straight into the record would leave "Changed" behind.
  auto bad = ReadSettingsJsonText(R"({"meta":{"appName":"Changed"},"smtp":{"port":"587"}})", record);
  ASSERT_FALSE(bad);
  EXPECT_EQ(record.meta.app_name, "Orvell") << "a failed read changes nothing";
  EXPECT_FALSE(ReadSettingsJsonText("not json", record));
}

TEST(SettingsTest, OutputIsMaskedButCloneKeepsSecrets) {
  Settings settings;
  SettingsRecord record;
  record.smtp.password = "smtp-secret";
  record.s3.secret = "s3-secret";
  record.backups.s3.secret = "backup-secret";
  settings.Set(record);

  std::string masked = settings.String();
  // The last two entries are quoted key names: the masked output must drop the fields altogether,
  // not just blank their values.
  for (const char* secret : {"smtp-secret", "s3-secret", "backup-secret", "\"password\"", "\"secret\""})
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
  auto clone = settings.Clone();
  SettingsRecord cloned = clone->Get();
  EXPECT_EQ(cloned.smtp.password, "smtp-secret");
  EXPECT_EQ(cloned.s3.secret, "s3-secret");
  EXPECT_EQ(cloned.backups.s3.secret, "backup-secret");
  EXPECT_TRUE(clone->IsNew());
}

TEST(SettingsTest, StoredFormIsEncryptedWhenTheKeyIsSet) {
  // This is the name of the environment variable, not the key itself. The Settings objects below
  // are given the name and find the key through it.
  const char* kVar = "ORVELL_TEST_SETTINGS_KEY";
  SettingsRecord record;
  record.smtp.password = "smtp-secret";

  Settings plain(kVar);
  plain.Set(record);
  auto plain_columns = plain.ExportColumns();
  ASSERT_TRUE(plain_columns);
  std::string plain_value = StoredValue(*plain_columns);
  // The variable is not set yet, so the password is readable in the stored value.
  EXPECT_NE(plain_value.find("smtp-secret"), std::string::npos);

  std::string encrypted_value;
  {
    ScopedEnv key(kVar, "0123456789abcdef0123456789abcdef");
    // The same object exported plain text a moment ago. It now encrypts, so the variable must be
    // looked up at export time, not once in the constructor.
    auto columns = plain.ExportColumns();
    ASSERT_TRUE(columns);
    encrypted_value = StoredValue(*columns);
    EXPECT_EQ(encrypted_value.find("smtp-secret"), std::string::npos);

    Settings loaded(kVar);
    ASSERT_TRUE(loaded.Load(encrypted_value));
    EXPECT_EQ(loaded.Get().smtp.password, "smtp-secret");
    EXPECT_FALSE(loaded.IsNew());
    // A plain stored value is still read while the key is set.
    Settings from_plain(kVar);
    EXPECT_TRUE(from_plain.Load(plain_value));
  }
  // The scope above has ended and removed the variable, so the encrypted value can no longer be
  // opened. The error names the variable to set.
  Settings without_key(kVar);
  auto failed = without_key.Load(encrypted_value);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid settings db data or missing encryption key \"ORVELL_TEST_SETTINGS_KEY\"");
}

std::string ErrorAt(const validation::Errors& errors, std::vector<std::string> path) {
  const validation::Errors* level = &errors;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    level = level->FindNested(path[i]);
    if (!level) return "<none>";
  }
  const auto* error = level->Find(path.back());
  return error ? error->code + ": " + error->Rendered() : "<none>";
}

TEST(SettingsTest, Validation) {
  SettingsRecord record;
  record.meta.accent_color = "#fff";
  record.superuser_ips = {"10.0.0.0/8", "not-an-ip"};
  record.smtp.enabled = true;
  record.smtp.host = "";
  record.smtp.auth_method = "CRAM";
  record.s3.enabled = true;
  record.backups.cron = "bad";
  // An empty audience overlaps with "@auth", so the two rules conflict. The error is expected on
  // the later one, at index 1.
  record.rate_limits.rules = {{"posts:create", "", 1, 1}, {"posts:create", "@auth", 1, 1}};
  // The callback stands in for the cron parser and rejects whatever it gets; its text becomes the
  // error message.
  auto errors = ValidateSettings(record, [](std::string_view) { return std::optional<std::string>("bad cron"); });

  EXPECT_EQ(ErrorAt(errors, {"meta", "accentColor"}), "validation_length_invalid: the length must be exactly 7");
  EXPECT_EQ(ErrorAt(errors, {"superuserIPs", "1"}), "validation_invlaid_ip_or_subnet: invalid IP or CIDR subnet");
  EXPECT_EQ(ErrorAt(errors, {"superuserIPs", "0"}), "<none>");
  EXPECT_EQ(ErrorAt(errors, {"smtp", "host"}), "validation_required: cannot be blank");
  EXPECT_EQ(ErrorAt(errors, {"smtp", "authMethod"}), "validation_in_invalid: must be a valid value");
  EXPECT_EQ(ErrorAt(errors, {"s3", "bucket"}), "validation_required: cannot be blank");
  EXPECT_EQ(ErrorAt(errors, {"backups", "cron"}), "validation_invalid_cron: bad cron");
  EXPECT_EQ(ErrorAt(errors, {"rateLimits", "rules", "1", "label"}),
            "validation_conflicting_rate_limit_rule: Rate limit rule configuration with label posts:create already "
            "exists or conflicts with another rule.");

  SettingsRecord colour;
  // Seven characters, so this passes the length check that "#fff" failed and reaches the check for
  // hexadecimal digits.
  colour.meta.accent_color = "#zzzzzz";
  EXPECT_EQ(ErrorAt(ValidateSettings(colour, nullptr), {"meta", "accentColor"}),
            "validation_is_hex_color: must be a valid hexadecimal color code");
  // An empty colour counts as not set and is accepted.
  colour.meta.accent_color = "";
  EXPECT_TRUE(ValidateSettings(colour, nullptr).empty());

  SettingsRecord audiences;
  // The same label twice is fine here because "@guest" and "@auth" do not overlap. The third rule
  // breaks label, audience and duration at once, and each must be reported separately.
  audiences.rate_limits.rules = {{"posts:create", "@guest", 1, 1}, {"posts:create", "@auth", 1, 1},
                                 {"bad label!", "@other", 0, 1}};
  auto audience_errors = ValidateSettings(audiences, nullptr);
  EXPECT_EQ(ErrorAt(audience_errors, {"rateLimits", "rules", "0", "label"}), "<none>");
  EXPECT_EQ(ErrorAt(audience_errors, {"rateLimits", "rules", "2", "label"}),
            "validation_match_invalid: must be in a valid format");
  EXPECT_EQ(ErrorAt(audience_errors, {"rateLimits", "rules", "2", "audience"}),
            "validation_in_invalid: must be a valid value");
  EXPECT_EQ(ErrorAt(audience_errors, {"rateLimits", "rules", "2", "duration"}),
            "validation_required: cannot be blank");
}

TEST(SettingsTest, FindRateLimitRule) {
  // Left at its defaults, so the cases below run against the four built-in rules.
  RateLimitsConfig limits;
  struct Case {
    std::vector<std::string> labels;
    std::string expected;
  };
  // A specific rule must beat the broad "/api/" prefix: "/api/batch" picks its own rule, while
  // "/api/health" has none and falls back to "/api/". The bare "/api" matches that prefix rule
  // too, despite lacking the final slash.
  const Case cases[] = {
      {{"x:create", "*:create", "POST /api/collections/x/records", "/api/collections/x/records"}, "*:create"},
      {{"POST /api/batch", "/api/batch"}, "/api/batch"},
      {{"GET /api/health", "/api/health"}, "/api/"},
      {{"/api"}, "/api/"},
      {{"GET /other", "/other"}, "<none>"},
  };
  for (const auto& c : cases) {
    auto rule = FindRateLimitRule(limits, c.labels);
    EXPECT_EQ(rule ? rule->label : "<none>", c.expected) << c.labels.front();
  }
  limits.rules = {{"/api/", "@auth", 10, 300}};
  // The third argument lists the audiences that apply to the caller. A rule for "@auth" is skipped
  // unless that name is among them, even when the path matches.
  EXPECT_FALSE(FindRateLimitRule(limits, {"/api/x"}, {"", "@guest"}));
  EXPECT_TRUE(FindRateLimitRule(limits, {"/api/x"}, {"", "@auth"}));
}

}  // namespace
}  // namespace orvell::settings
