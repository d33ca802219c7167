/*
 * Issues signed JWTs for auth records and finds the record a token belongs to. The New...
 * functions choose a type and its extra claims and hand them to Issue, which signs with the
 * record's token key followed by the secret ConfigOf picks for that type. FindAuthRecordByToken
 * goes the other way: it reads the claims unverified, loads the record they name, rebuilds the
 * same key and then checks the signature. Both directions must join the key in the same order, or
 * issued tokens would not verify.
 */
#include "records/record_tokens.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "records/record_query.h"
#include "security/jwt.h"

namespace orvell {

namespace {

using collections::TokenConfig;

// Gives null for an unlisted type, which FindAuthRecordByToken must check because its type comes
// from the token. The pointer refers into `collection`, so it must not outlive it.
const TokenConfig* ConfigOf(const collections::Collection& collection, std::string_view type) {
  const auto& auth = collection.auth;
  if (type == kTokenTypeAuth) return &auth.auth_token;
  if (type == kTokenTypeFile) return &auth.file_token;
  if (type == kTokenTypeEmailChange) return &auth.email_change_token;
  if (type == kTokenTypeVerification) return &auth.verification_token;
  if (type == kTokenTypePasswordReset) return &auth.password_reset_token;
  return nullptr;
}

Result<std::string> Issue(const Record& record, std::string_view type, boost::json::object claims,
                          int64_t duration_override = 0) {
  const auto& collection = *record.collection();
  if (!collection.IsAuth()) return Fail("not an auth collection record");
  const TokenConfig& config = *ConfigOf(collection, type);
  std::string key = record.TokenKey() + config.secret;
  if (key.empty()) return Fail("missing or invalid signing key");
  boost::json::object payload;
  payload["type"] = type;
  payload["id"] = record.id();
  payload["collectionId"] = collection.id();
  // Extra claims are written last, so one named "type", "id" or "collectionId" would replace the
  // standard value.
  for (auto& [name, value] : claims) payload[name] = std::move(value);
  // An override of 3600 is used as given; 0 or a negative one falls back to the configured
  // duration.
  return security::NewJWT(payload, key, duration_override > 0 ? duration_override : config.duration);
}

// An absent claim and one that is not a string both read as empty, so the caller rejects them with
// one check.
std::string ClaimText(const boost::json::object& claims, std::string_view name) {
  const auto* value = claims.if_contains(name);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

Result<std::string> NewAuthToken(const Record& record) {
  return Issue(record, kTokenTypeAuth, {{"refreshable", true}});
}

Result<std::string> NewStaticAuthToken(const Record& record, int64_t duration_seconds) {
  return Issue(record, kTokenTypeAuth, {{"refreshable", false}}, duration_seconds);
}

Result<std::string> NewVerificationToken(const Record& record) {
  return Issue(record, kTokenTypeVerification, {{"email", record.Email()}});
}

Result<std::string> NewPasswordResetToken(const Record& record) {
  return Issue(record, kTokenTypePasswordReset, {{"email", record.Email()}});
}

Result<std::string> NewEmailChangeToken(const Record& record, std::string_view new_email) {
  return Issue(record, kTokenTypeEmailChange, {{"email", record.Email()}, {"newEmail", new_email}});
}

Result<std::string> NewFileToken(const Record& record) { return Issue(record, kTokenTypeFile, {}); }

Result<RecordPtr> FindAuthRecordByToken(App& app, std::string_view token, const std::vector<std::string_view>& types) {
  if (token.empty()) return Fail("missing token");
  auto claims = security::ParseUnverifiedJWT(token);
  if (!claims) return Fail(claims.error());
  std::string id = ClaimText(*claims, "id");
  std::string collection_id = ClaimText(*claims, "collectionId");
  std::string type = ClaimText(*claims, "type");
  if (id.empty() || collection_id.empty() || type.empty()) return Fail("missing or invalid token claims");
  if (!types.empty() && std::find(types.begin(), types.end(), type) == types.end()) {
    std::string expected;
    for (auto accepted : types) expected += (expected.empty() ? "" : ",") + std::string(accepted);
    return Fail(fmt::format("invalid token type {}, expects {}", Quote(type), Quote(expected)));
  }
  // The claims are still unverified here; they serve to locate the record whose key can verify
  // them.
  auto record = FindRecordById(app, collection_id, id);
  if (!record) return Fail(record.error());
  const auto& collection = *(*record)->collection();
  if (!collection.IsAuth()) return Fail("the token is not associated to an auth collection record");
  const TokenConfig* config = ConfigOf(collection, type);
  if (config == nullptr) return Fail("unknown token type " + type);
  if (!security::ParseJWT(token, (*record)->TokenKey() + config->secret)) return Fail("unable to parse token");
  return *record;
}

}  // namespace orvell
