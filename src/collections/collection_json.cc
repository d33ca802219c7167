// The JSON form of collections and of their auth options.
#include <map>

#include <boost/json.hpp>

#include "collections/collection.h"
#include "collections/fields/settings_io.h"
#include "types/json_text.h"

namespace orvell::collections {
namespace {

namespace json = boost::json;

json::object TemplateJson(const EmailTemplate& email) {
  json::object out;
  out["subject"] = email.subject;
  out["body"] = email.body;
  return out;
}

// The secret key is missing, not empty, when secrets are not wanted or none is set.
json::object TokenJson(const TokenConfig& token, bool with_secrets) {
  json::object out;
  if (with_secrets && !token.secret.empty()) out["secret"] = token.secret;
  out["duration"] = token.duration;
  return out;
}

// An unset optional becomes JSON null while an empty string stays "", so the two remain distinct;
// ReadNullable makes the same distinction on the way back.
json::value NullableText(const std::optional<std::string>& text) {
  return text ? json::value(json::string(*text)) : json::value(nullptr);
}

// boost::json objects keep insertion order, so passing the entries through a std::map and
// inserting them again orders them by key: {"b":1,"a":2} becomes {"a":2,"b":1}. Only the top level
// is sorted; nested objects keep their own order.
json::object SortedObject(const json::object& in) {
  std::map<std::string, json::value> sorted;
  for (const auto& entry : in) sorted.emplace(std::string(entry.key()), entry.value());
  json::object out;
  for (auto& [key, value] : sorted) out[key] = std::move(value);
  return out;
}

// pkce has three states, true, false and unset, and unset is written as null rather than dropped.
// The top-level keys of extra come out in the same order however they were stored.
json::object ProviderJson(const OAuth2ProviderConfig& provider, bool with_secrets) {
  json::object out;
  out["pkce"] = provider.pkce ? json::value(*provider.pkce) : json::value(nullptr);
  out["name"] = provider.name;
  out["clientId"] = provider.client_id;
  if (with_secrets && !provider.client_secret.empty()) out["clientSecret"] = provider.client_secret;
  out["authURL"] = provider.auth_url;
  out["tokenURL"] = provider.token_url;
  out["userInfoURL"] = provider.user_info_url;
  out["displayName"] = provider.display_name;
  out["extra"] = SortedObject(provider.extra);
  return out;
}

// Readers of optional members: absent or null members keep the target.
Result<const json::object*> Object(const json::object& in, const char* key) {
  // Success with a null pointer means the member is absent or null, which differs from the failed
  // result for a wrong type. Callers therefore test twice: first the result, then the pointer. The
  // pointer refers into `in` and is good only while that object lives unchanged.
  const json::value* v = in.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) return Fail(std::string("json: cannot unmarshal ") + key + " as object");
  return &v->get_object();
}

// Unlike in Object, null is a value of its own: it clears the target, while an absent key keeps
// it. With a stored rule of "x", {"listRule":null} unsets it, {} leaves "x", and {"listRule":""}
// sets an empty rule.
Result<void> ReadNullable(const json::object& in, const char* key, std::optional<std::string>& out) {
  const json::value* v = in.if_contains(key);
  if (!v) return {};
  if (v->is_null()) {
    out.reset();
    return {};
  }
  if (!v->is_string()) return Fail(std::string("json: cannot unmarshal ") + key + " as string");
  out = std::string(v->get_string());
  return {};
}

// An absent or null template returns success before either part is touched; otherwise subject and
// body are read separately into the existing template.
Result<void> ReadTemplate(const json::object& in, const char* key, EmailTemplate& out) {
  auto object = Object(in, key);
  if (!object) return Fail(object.error());
  if (!*object) return {};
  return settings_io::All(settings_io::Read(**object, "subject", out.subject),
                          settings_io::Read(**object, "body", out.body));
}

// A secret is read here although Collection::ToJson does not write one, so input can set it.
Result<void> ReadToken(const json::object& in, const char* key, TokenConfig& out) {
  auto object = Object(in, key);
  if (!object) return Fail(object.error());
  if (!*object) return {};
  return settings_io::All(settings_io::Read(**object, "secret", out.secret),
                          settings_io::Read(**object, "duration", out.duration));
}

// Writes straight into `out`, so a failure can leave it half changed; ReadProviders passes a local
// object that it drops in that case.
Result<void> ReadProvider(const json::object& in, OAuth2ProviderConfig& out) {
  if (const json::value* pkce = in.if_contains("pkce")) {
    if (pkce->is_null()) out.pkce.reset();
    else if (pkce->is_bool()) out.pkce = pkce->get_bool();
    else return Fail("json: cannot unmarshal pkce as bool");
  }
  if (auto extra = Object(in, "extra"); !extra) {
    return Fail(extra.error());
  } else if (*extra) {
    // The extra object is replaced as a whole, not merged key by key.
    out.extra = **extra;
  }
  return settings_io::All(
      settings_io::Read(in, "name", out.name), settings_io::Read(in, "clientId", out.client_id),
      settings_io::Read(in, "clientSecret", out.client_secret), settings_io::Read(in, "authURL", out.auth_url),
      settings_io::Read(in, "tokenURL", out.token_url), settings_io::Read(in, "userInfoURL", out.user_info_url),
      settings_io::Read(in, "displayName", out.display_name));
}

// The array is the complete new list: stored providers it does not name are dropped, and null
// empties the list while an absent key keeps it. With a and b stored,
// [{"name":"b","clientId":"x"}] leaves only b, with client id x and the rest of its stored
// settings.
Result<void> ReadProviders(const json::object& in, std::vector<OAuth2ProviderConfig>& out) {
  const json::value* v = in.if_contains("providers");
  if (!v) return {};
  if (v->is_null()) {
    out.clear();
    return {};
  }
  if (!v->is_array()) return Fail("json: cannot unmarshal providers as array");
  // The new list is built apart because `out` is still searched for stored providers below, and
  // `out` stays as it was if an item fails.
  std::vector<OAuth2ProviderConfig> providers;
  for (const auto& item : v->get_array()) {
    if (!item.is_object()) return Fail("json: cannot unmarshal provider as object");
    // A provider decoded over the stored one of the same name keeps the
    // client secret that the JSON form never shows.
    OAuth2ProviderConfig provider;
    if (const auto* name = item.get_object().if_contains("name"); name && name->is_string()) {
      for (const auto& existing : out) {
        // The search does not stop at a match, so among stored providers with equal names the last
        // one is the starting point. A provider with a name not stored yet starts from the
        // defaults.
        if (existing.name == name->get_string()) provider = existing;
      }
    }
    if (auto read = ReadProvider(item.get_object(), provider); !read) return read;
    providers.push_back(std::move(provider));
  }
  out = std::move(providers);
  return {};
}

// Reads the keys of the base part and of both type parts present in `in`.
Result<void> ReadCollection(const json::object& in, Collection& out) {
  // The id goes through id() and set_id(), so it is read into a local that starts with the current
  // value; input without an id then puts the same one back.
  std::string id = out.id();
  // These calls are arguments, so each one has run before All is entered, and a failure in one
  // does not stop the others from writing to `out`. The caller must pass a collection it can throw
  // away.
  auto read = settings_io::All(
      settings_io::Read(in, "id", id), ReadNullable(in, "listRule", out.list_rule),
      ReadNullable(in, "viewRule", out.view_rule), ReadNullable(in, "createRule", out.create_rule),
      ReadNullable(in, "updateRule", out.update_rule), ReadNullable(in, "deleteRule", out.delete_rule),
      settings_io::Read(in, "name", out.name), settings_io::Read(in, "type", out.type),
      settings_io::Read(in, "indexes", out.indexes), settings_io::Read(in, "system", out.system),
      settings_io::Read(in, "viewQuery", out.view_query));
  if (!read) return read;
  out.set_id(std::move(id));
  // A fields member replaces the whole list. A JSON null is handed to FieldsList::FromJson too,
  // not skipped here as an absent key is.
  if (const json::value* fields = in.if_contains("fields")) {
    auto list = FieldsList::FromJson(*fields);
    if (!list) return Fail(list.error());
    out.fields = std::move(*list);
  }
  for (auto [key, target] : {std::pair{"created", &out.created}, std::pair{"updated", &out.updated}}) {
    if (const json::value* v = in.if_contains(key)) {
      auto date = DateTime::FromJson(*v);
      if (!date) return Fail(date.error().Wrap(std::string("json: cannot unmarshal ") + key));
      *target = *date;
    }
  }
  // Auth options sit at the top level beside the base keys, so the same object is passed on. This
  // happens whatever the collection's type is; ToJson is where the parts are chosen by type.
  return ReadAuthOptionsJson(in, out.auth);
}

}  // namespace

// Insertion order here is output order, since boost::json keeps it and Collection::String writes
// it as is. The flag affects just the token secrets and the providers' client secrets; the other
// options are written either way.
json::object AuthOptionsToJson(const AuthOptions& options, bool with_secrets) {
  json::object out;
  out["authRule"] = NullableText(options.auth_rule);
  out["manageRule"] = NullableText(options.manage_rule);
  out["authAlert"] = json::object{{"enabled", options.auth_alert.enabled},
                                  {"emailTemplate", TemplateJson(options.auth_alert.email_template)}};
  json::array providers;
  for (const auto& provider : options.oauth2.providers) providers.push_back(ProviderJson(provider, with_secrets));
  json::object mapped;
  mapped["id"] = options.oauth2.mapped_fields.id;
  mapped["name"] = options.oauth2.mapped_fields.name;
  mapped["username"] = options.oauth2.mapped_fields.username;
  mapped["avatarURL"] = options.oauth2.mapped_fields.avatar_url;
  json::object oauth2;
  oauth2["providers"] = std::move(providers);
  oauth2["mappedFields"] = std::move(mapped);
  oauth2["enabled"] = options.oauth2.enabled;
  out["oauth2"] = std::move(oauth2);
  json::object password;
  password["enabled"] = options.password_auth.enabled;
  password["identityFields"] =
      json::array(options.password_auth.identity_fields.begin(), options.password_auth.identity_fields.end());
  out["passwordAuth"] = std::move(password);
  json::object mfa;
  mfa["enabled"] = options.mfa.enabled;
  mfa["duration"] = options.mfa.duration;
  mfa["rule"] = options.mfa.rule;
  out["mfa"] = std::move(mfa);
  json::object otp;
  otp["enabled"] = options.otp.enabled;
  otp["duration"] = options.otp.duration;
  otp["length"] = options.otp.length;
  otp["emailTemplate"] = TemplateJson(options.otp.email_template);
  out["otp"] = std::move(otp);
  out["authToken"] = TokenJson(options.auth_token, with_secrets);
  out["passwordResetToken"] = TokenJson(options.password_reset_token, with_secrets);
  out["emailChangeToken"] = TokenJson(options.email_change_token, with_secrets);
  out["verificationToken"] = TokenJson(options.verification_token, with_secrets);
  out["fileToken"] = TokenJson(options.file_token, with_secrets);
  out["verificationTemplate"] = TemplateJson(options.verification_template);
  out["resetPasswordTemplate"] = TemplateJson(options.reset_password_template);
  out["confirmEmailChangeTemplate"] = TemplateJson(options.confirm_email_change_template);
  return out;
}

Result<void> ReadAuthOptionsJson(const json::object& in, AuthOptions& options) {
  // The reads go into a copy that replaces `options` only at the end, so a failure in the last
  // section also discards what the first one read. Options missing from the input keep their
  // current values because the copy starts from them.
  AuthOptions read = options;
  auto first = settings_io::All(ReadNullable(in, "authRule", read.auth_rule),
                                ReadNullable(in, "manageRule", read.manage_rule));
  if (!first) return first;

  auto alert = Object(in, "authAlert");
  if (!alert) return Fail(alert.error());
  if (*alert) {
    if (auto done = settings_io::All(settings_io::Read(**alert, "enabled", read.auth_alert.enabled),
                                     ReadTemplate(**alert, "emailTemplate", read.auth_alert.email_template));
        !done)
      return done;
  }

  auto oauth2 = Object(in, "oauth2");
  if (!oauth2) return Fail(oauth2.error());
  if (*oauth2) {
    if (auto done = settings_io::All(ReadProviders(**oauth2, read.oauth2.providers),
                                     settings_io::Read(**oauth2, "enabled", read.oauth2.enabled));
        !done)
      return done;
    // mappedFields is looked up inside oauth2, so it is skipped together with it when oauth2 is
    // absent or null.
    auto mapped = Object(**oauth2, "mappedFields");
    if (!mapped) return Fail(mapped.error());
    if (*mapped) {
      auto& fields = read.oauth2.mapped_fields;
      if (auto done = settings_io::All(
              settings_io::Read(**mapped, "id", fields.id), settings_io::Read(**mapped, "name", fields.name),
              settings_io::Read(**mapped, "username", fields.username),
              settings_io::Read(**mapped, "avatarURL", fields.avatar_url));
          !done)
        return done;
    }
  }

  auto password = Object(in, "passwordAuth");
  if (!password) return Fail(password.error());
  if (*password) {
    if (auto done = settings_io::All(settings_io::Read(**password, "enabled", read.password_auth.enabled),
                                     settings_io::Read(**password, "identityFields", read.password_auth.identity_fields));
        !done)
      return done;
  }

  // Each section is optional on its own: {"mfa":{"enabled":true}} changes that flag and leaves the
  // duration, the rule and the other sections as they were.
  auto mfa = Object(in, "mfa");
  if (!mfa) return Fail(mfa.error());
  if (*mfa) {
    if (auto done = settings_io::All(settings_io::Read(**mfa, "enabled", read.mfa.enabled),
                                     settings_io::Read(**mfa, "duration", read.mfa.duration),
                                     settings_io::Read(**mfa, "rule", read.mfa.rule));
        !done)
      return done;
  }

  auto otp = Object(in, "otp");
  if (!otp) return Fail(otp.error());
  if (*otp) {
    if (auto done = settings_io::All(settings_io::Read(**otp, "enabled", read.otp.enabled),
                                     settings_io::Read(**otp, "duration", read.otp.duration),
                                     settings_io::Read(**otp, "length", read.otp.length),
                                     ReadTemplate(**otp, "emailTemplate", read.otp.email_template));
        !done)
      return done;
  }

  // Tokens and the remaining templates are top-level members; ReadToken and ReadTemplate make the
  // absent-or-null check that the sections above make by hand.
  auto rest = settings_io::All(
      ReadToken(in, "authToken", read.auth_token), ReadToken(in, "passwordResetToken", read.password_reset_token),
      ReadToken(in, "emailChangeToken", read.email_change_token),
      ReadToken(in, "verificationToken", read.verification_token), ReadToken(in, "fileToken", read.file_token),
      ReadTemplate(in, "verificationTemplate", read.verification_template),
      ReadTemplate(in, "resetPasswordTemplate", read.reset_password_template),
      ReadTemplate(in, "confirmEmailChangeTemplate", read.confirm_email_change_template));
  if (!rest) return rest;
  options = std::move(read);
  return {};
}

// The base keys come first, then the part that depends on the type: auth options are spread over
// the top level without secrets, a view adds viewQuery, and other types add nothing. Moving an
// assignment changes the key order that String() writes.
json::object Collection::ToJson() const {
  json::object out;
  out["id"] = id();
  out["listRule"] = NullableText(list_rule);
  out["viewRule"] = NullableText(view_rule);
  out["createRule"] = NullableText(create_rule);
  out["updateRule"] = NullableText(update_rule);
  out["deleteRule"] = NullableText(delete_rule);
  out["name"] = name;
  out["type"] = type;
  out["fields"] = fields.ToJson();
  out["indexes"] = json::array(indexes.begin(), indexes.end());
  out["created"] = created.String();
  out["updated"] = updated.String();
  out["system"] = system;
  if (IsAuth()) {
    // The loop runs over a temporary object, so its values can be moved out. A key equal to a base
    // key would overwrite it, so the names of auth options must stay distinct from those above.
    for (auto& entry : AuthOptionsToJson(auth, /*with_secrets=*/false)) out[entry.key()] = std::move(entry.value());
  } else if (IsView()) {
    out["viewQuery"] = view_query;
  }
  return out;
}

std::string Collection::String() const { return WriteJson(ToJson(), JsonKeyOrder::kAsIs); }

// Decodes into a separate collection and assigns it to *this as the last step, so a failure leaves
// this one unchanged. The starting point of `decoded` decides what a key missing from the input
// means.
Result<void> Collection::UnmarshalJson(const json::value& value) {
  if (!value.is_object()) return Fail("failed to unmarshal collection: not an object");
  const json::object& in = value.get_object();
  Collection decoded;
  // A new collection without a type is first made by NewCollection, so keys left out keep what
  // that call set up. {"type":"auth","name":"users"} calls NewCollection("auth", "users", ""), and
  // ReadCollection then reads the whole input over the result, these keys included.
  if (IsNew() && type.empty()) {
    std::string new_type, new_name, new_id;
    auto head = settings_io::All(settings_io::Read(in, "type", new_type), settings_io::Read(in, "name", new_name),
                                 settings_io::Read(in, "id", new_id));
    if (!head) return Fail(head.error().Wrap("failed to unmarshal collection"));
    decoded = NewCollection(new_type, new_name, new_id);
  } else {
    // Here the present state is the base, which makes the input a partial update: {"name":"b"}
    // changes the name and nothing else.
    decoded = *this;
  }
  if (auto read = ReadCollection(in, decoded); !read) return Fail(read.error().Wrap("failed to unmarshal collection"));
  *this = std::move(decoded);
  return {};
}

// Parsing with an error_code reports bad text as a failed result rather than an exception. The
// parsed value lives in this frame until decoding has finished, which the pointers returned by
// Object rely on.
Result<void> Collection::UnmarshalJson(std::string_view text) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec) return Fail("failed to unmarshal collection: " + ec.message());
  return UnmarshalJson(value);
}

}  // namespace orvell::collections
