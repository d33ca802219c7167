/*
 * Decides whether a proposed collection may take the place of its stored state, and gathers the
 * failures in a tree of errors keyed by property name, with list positions and nested keys below.
 * ValidateCollection first settles a clashing generated id and rebuilds a view's fields from its
 * query; both steps change the collection, so they come before the checks that read it. The id,
 * type, name, fields, rules and indexes are then checked independently, followed by the options of
 * an auth or view collection. Within one check a failure often ends the work, because later steps
 * rely on what earlier ones proved. An empty tree means the collection is accepted, while a failed
 * Result means the id could not be settled.
 */
#include "core/collection_validator.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <re2/re2.h>

#include "collections/fields/bool_field.h"
#include "collections/fields/email_field.h"
#include "collections/fields/password_field.h"
#include "collections/fields/text_field.h"
#include "core/view_dry_run.h"
#include "core/view_fields.h"
#include "db/table_ops.h"
#include "dbutils/index.h"
#include "types/json_text.h"

namespace orvell {
namespace {

using collections::Collection;
using collections::Field;
using validation::Errors;
using validation::FieldError;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: passing a negative char to std::tolower is undefined
  // behaviour, and bytes above 127 are negative where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

bool IsWord(std::string_view text) {
  // The static pattern is compiled once, on the first call. In RE2, \w covers only ASCII letters,
  // digits and the underscore, so accented letters, spaces and hyphens are refused.
  static const RE2 pattern(R"(^\w+$)");
  return RE2::FullMatch(text, pattern);
}

FieldError MakeError(std::string code, std::string message, boost::json::object params = {}) {
  // Params holds the values for placeholders in the message: {{.fieldName}} goes with the key
  // "fieldName".
  return FieldError{std::move(code), std::move(message), std::move(params)};
}

// Rows read by the dry run of a view query.
constexpr int64_t kViewDryRunLimit = 10;

FieldError FormatError() { return MakeError("validation_match_invalid", "must be in a valid format"); }

// Counts rows with this exact id. A query failure is passed on instead of being read as "no", so
// each caller chooses what to do: CheckId rejects the id, ResolveGeneratedIdCollision gives up
// with the error.
Result<bool> CollectionIdExists(App& app, std::string_view id) {
  auto found = app.ConcurrentDB()
                   .NewQuery("SELECT count(*) FROM {{_collections}} WHERE [[id]] = {:id}")
                   .Bind({{"id", std::string(id)}})
                   .Column();
  if (!found) return Fail(found.error());
  return !found->empty() && found->front() != "0";
}

// --- keys of the base part --------------------------------------------------

validation::Check CheckId(App& app, const Collection& collection, const Collection& old_state) {
  if (auto required = validation::Required(std::string_view(collection.id()))) return required;
  // A stored collection must keep its id, and the early return spares it the length, format and
  // existence checks. The existence check would otherwise find the collection's own row and reject
  // each update.
  if (!old_state.IsNew()) {
    if (collection.id() != old_state.id()) return MakeError("validation_values_mismatch", "Values don't match.");
    return std::nullopt;
  }
  if (auto length = validation::Length(collection.id(), 1, 100)) return length;
  if (!IsWord(collection.id())) return FormatError();
  auto exists = CollectionIdExists(app, collection.id());
  // A failed query is handled like a taken id, so no id gets through without proof that it is
  // free.
  if (!exists || *exists)
    return MakeError("validation_invalid_or_existing_id", "The model id is invalid or already exists.");
  return std::nullopt;
}

// Returns the first failure found. The text checks come before the queries, so the database is
// asked only about names that already have a valid length and format.
validation::Check CheckName(App& app, const Collection& collection, const Collection& old_state) {
  const std::string& name = collection.name;
  if (auto required = validation::Required(std::string_view(name))) return required;
  if (auto length = validation::Length(name, 1, 255)) return length;
  // The search is made on the lowercased name, so "posts_VIA_tags" is refused just like
  // "posts_via_tags".
  if (Lower(name).find("_via_") != std::string::npos)
    return MakeError("validation_found_via", "The value cannot contain \"_via_\".");
  if (!IsWord(name)) return FormatError();
  if (!old_state.IsNew() && old_state.system && name != old_state.name)
    return MakeError("validation_collection_system_name_change", "System collection name cannot be changed.");

  // Unique name checks.
  auto same_name = app.ConcurrentDB()
                       .NewQuery("SELECT count(*) FROM {{_collections}} "
                                 "WHERE LOWER([[name]]) = {:name} AND [[id]] != {:id}")
                       .Bind({{"name", Lower(name)}, {"id", old_state.IsNew() ? std::string() : old_state.id()}})
                       .Column();
  // The query leaves out the collection's own row, so keeping the name or changing only its letter
  // case is no clash. IsWord has limited the name to ASCII, where Lower and the LOWER of SQLite
  // agree. A failed query counts as a clash.
  if (!same_name || (!same_name->empty() && same_name->front() != "0"))
    return MakeError("validation_collection_name_exists", "Collection name must be unique (case insensitive).");
  auto id_match = app.ConcurrentDB()
                      .NewQuery("SELECT count(*) FROM {{_collections}} WHERE [[id]] = {:name} AND [[id]] != {:id}")
                      .Bind({{"name", name}, {"id", old_state.IsNew() ? std::string() : old_state.id()}})
                      .Column();
  // Unlike the name comparison, this one is case sensitive. It keeps one collection's name from
  // equalling another collection's id.
  if (!id_match || (!id_match->empty() && id_match->front() != "0"))
    return MakeError("validation_collection_name_id_duplicate", "The name must not match an existing collection id.");
  // An unchanged name is skipped because its table is expected to exist. The query below does not
  // leave out the collection's own row: on a rename from "posts" to "Posts" it counts 1, so the
  // HasTable test is not reached and the collection's own table is not taken for an internal one.
  if (name != old_state.name) {
    auto any = app.ConcurrentDB()
                   .NewQuery("SELECT count(*) FROM {{_collections}} WHERE LOWER([[name]]) = {:name}")
                   .Bind({{"name", Lower(name)}})
                   .Column();
    bool no_collection = any && (any->empty() || any->front() == "0");
    if (no_collection && HasTable(app.ConcurrentDB(), name))
      return MakeError("validation_collection_name_invalid",
                       "The name shouldn't match with an existing internal table.");
  }
  return std::nullopt;
}

// Freezes the rules of a stored system collection. The optionals are compared as a whole, so going
// from no rule to an empty rule counts as a change even though CheckRule accepts both.
validation::Check CheckSystemRule(const Collection& old_state, const std::optional<std::string>& rule,
                                  const std::optional<std::string>& old_rule) {
  if (!old_state.IsNew() && old_state.system && rule != old_rule)
    return MakeError("validation_collection_system_rule_change", "System collection API rule cannot be changed.");
  return std::nullopt;
}

validation::Check CheckRuleKey(App& app, const Collection& collection, const Collection& old_state,
                               const std::optional<std::string>& rule, const std::optional<std::string>& old_rule,
                               bool nil_for_views) {
  // This tests for presence, not content, so on a view even an empty rule fails for the keys that
  // set nil_for_views.
  if (nil_for_views && collection.IsView() && rule.has_value()) return MakeError("validation_nil", "must be blank");
  if (auto syntax = CheckRule(app, collection, rule)) return syntax;
  return CheckSystemRule(old_state, rule, old_rule);
}

// --- fields -----------------------------------------------------------------

template <class T>
const T* TypedField(const Collection& collection, std::string_view name) {
  // The cast of a null pointer is null, so a missing field and a field of another type give the
  // same answer.
  return dynamic_cast<const T*>(collection.fields.GetByName(name));
}

// One field that an auth collection must have. The code and message are used when it is missing or
// has the wrong type; hidden adds the demand that it be marked hidden as well as system.
struct AuthFieldRule {
  const char* name;
  const char* code;
  const char* message;
  bool hidden;
};

// Checked in this order, and only the first failing row is reported.
constexpr AuthFieldRule kAuthFields[] = {
    {"password", "validation_missing_password_field", "System \"password\" field is required.", true},
    {"tokenKey", "validation_missing_tokenKey_field", "System \"tokenKey\" field is required.", true},
    {"email", "validation_missing_email_field", "System \"email\" field is required.", false},
    {"emailVisibility", "validation_missing_emailVisibility_field", "System \"emailVisibility\" field is required.",
     false},
    {"verified", "validation_missing_verified_field", "System \"verified\" field is required.", false},
};

// Maps each name in kAuthFields to the type it must have. Names not tested explicitly fall through
// to BoolField, which fits "emailVisibility" and "verified"; a new row of another type needs its
// own branch here.
bool HasAuthFieldOfType(const Collection& collection, std::string_view name) {
  if (name == "password") return TypedField<collections::PasswordField>(collection, name) != nullptr;
  if (name == "tokenKey") return TypedField<collections::TextField>(collection, name) != nullptr;
  if (name == "email") return TypedField<collections::EmailField>(collection, name) != nullptr;
  return TypedField<collections::BoolField>(collection, name) != nullptr;
}

// Rules 1 and 2 of the field checks: duplicates and the minimum fields.
// Returns true when a failure was recorded.
bool CheckFieldsShape(const Collection& collection, Errors& errors) {
  const auto& fields = collection.fields;
  std::set<std::string> ids;
  std::set<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    // Ids are compared exactly, while names further down are compared without case, so "Title" and
    // "title" clash. The first duplicate ends the check and is reported at the later of the two
    // positions: for fields 0 and 2 the path is fields, "2", "id".
    if (!ids.insert(field.id()).second) {
      Errors at;
      at.Set("id", MakeError("validation_duplicated_field_id",
                             "Duplicated or invalid field id " + WriteJson(boost::json::string(field.id()))));
      Errors position;
      position.Set(std::to_string(i), std::move(at));
      errors.Set("fields", std::move(position));
      return true;
    }
    if (!names.insert(Lower(field.name())).second) {
      Errors at;
      at.Set("name", MakeError("validation_duplicated_field_name", "Duplicated or invalid field name {{.fieldName}}",
                               {{"fieldName", field.name()}}));
      Errors position;
      position.Set(std::to_string(i), std::move(at));
      errors.Set("fields", std::move(position));
      return true;
    }
  }

  if (fields.empty()) {
    // The result is dereferenced without a test, which relies on RequiredList reporting a failure
    // for a count of zero.
    errors.Set("fields", *validation::RequiredList(0));
    return true;
  }
  const auto* id_field = TypedField<collections::TextField>(collection, "id");
  // Having a text field called "id" is not enough; it must also be flagged as the primary key.
  // Views are exempt, since their fields come from a query.
  if (!collection.IsView() && (id_field == nullptr || !id_field->primary_key)) {
    errors.Set("fields", MakeError("validation_missing_primary_key", "Missing or invalid \"id\" PK field."));
    return true;
  }
  if (collection.IsAuth()) {
    for (const auto& rule : kAuthFields) {
      if (!HasAuthFieldOfType(collection, rule.name)) {
        errors.Set("fields", MakeError(rule.code, rule.message));
        return true;
      }
      // HasAuthFieldOfType has just found a field with this name, so the lookup cannot give null
      // here.
      const Field& field = *collection.fields.GetByName(rule.name);
      if (!field.system() || (rule.hidden && !field.hidden())) {
        Errors named;
        // This failure is keyed by the field's name, unlike the duplicate failures above, which
        // are keyed by position.
        named.Set(rule.name,
                  rule.hidden ? MakeError("validation_must_be_system_and_hidden",
                                          "The field must be marked as \"System\" and \"Hidden\".")
                              : MakeError("validation_must_be_system", "The field must be marked as \"System\"."));
        errors.Set("fields", std::move(named));
        return true;
      }
    }
  }
  return false;
}

// Works in stages, each needing the one before: the overall shape, then the comparison with the
// stored fields, then each field's own settings. The first two stop at one failure, while the last
// collects a failure for each bad position.
void CheckFields(const Context& context, App& app, const Collection& collection, const Collection& old_state,
                 Errors& errors) {
  if (CheckFieldsShape(collection, errors)) return;
  const auto& fields = collection.fields;

  // A view's fields were just regenerated from its query, so comparing them with the old ones
  // would block legitimate query changes.
  if (!collection.IsView()) {
    for (const auto& old_field : old_state.fields) {
      if (!old_field->system()) continue;
      // Fields are matched by id, so a system field that keeps its name but gets a new id counts
      // as deleted. The name comparison is exact, and even a change of letter case is refused.
      const Field* kept = fields.GetById(old_field->id());
      if (kept == nullptr || kept->name() != old_field->name()) {
        errors.Set("fields",
                   MakeError("validation_system_field_change", "System fields cannot be deleted or renamed."));
        return;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Field* old_field = old_state.fields.GetById(fields[i].id());
      // A field whose id has no old counterpart is new and may have any type. Renaming a
      // non-system field is allowed because only the id links the two states.
      if (old_field != nullptr && old_field->Type() != fields[i].Type()) {
        Errors position;
        position.Set(std::to_string(i), MakeError("validation_field_type_change", "Field type cannot be changed."));
        errors.Set("fields", std::move(position));
        return;
      }
    }
  }

  Errors per_field;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    // These names are reserved in auth collections only. The continue skips the settings check, so
    // such a field reports just the name failure.
    if (collection.IsAuth() && (field.name() == "passwordConfirm" || field.name() == "oldPassword")) {
      Errors at;
      at.Set("name", MakeError("validation_reserved_field_name", "The field name is reserved and cannot be used."));
      per_field.Set(std::to_string(i), std::move(at));
      continue;
    }
    Errors settings = field.ValidateSettings(context, app, collection);
    if (!settings.empty()) per_field.Set(std::to_string(i), std::move(settings));
  }
  if (!per_field.empty()) errors.Set("fields", std::move(per_field));
}

// --- indexes ----------------------------------------------------------------

bool SameColumns(const dbutils::Index& a, const dbutils::Index& b) {
  if (a.columns.size() != b.columns.size()) return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i)
    if (!EqualFold(a.columns[i].name, b.columns[i].name)) return false;
  return true;
}

// Gives the table that owns an index of this name, ignoring case, or nothing when none is found.
// The search covers the whole database because SQLite index names are shared by all tables of a
// schema.
std::optional<std::string> ExistingIndexTable(App& app, std::string_view index_name) {
  auto found = app.ConcurrentDB()
                   .NewQuery("SELECT [[tbl_name]] FROM {{sqlite_master}} WHERE [[type]] = 'index' AND "
                             "LOWER([[name]]) = {:name} LIMIT 1")
                   .Bind({{"name", Lower(index_name)}})
                   .Column();
  if (!found || found->empty()) return std::nullopt;
  return found->front();
}

// Runs in three stages: each statement on its own and against its predecessors, then the unique
// indexes that must survive from the old state, then those an auth collection needs. A failure in
// one stage ends the check, since the later stages rely on a fully parsed list.
void CheckIndexes(App& app, const Collection& collection, const Collection& old_state, Errors& errors) {
  if (collection.IsView()) {
    if (!collection.indexes.empty())
      errors.Set("indexes", MakeError("validation_indexes_not_supported", "View collections don't support indexes."));
    return;
  }

  Errors positions;
  std::vector<dbutils::Index> parsed;
  std::set<std::string> names;
  for (std::size_t i = 0; i < collection.indexes.size(); ++i) {
    dbutils::Index index = dbutils::ParseIndex(collection.indexes[i]);
    std::string key = std::to_string(i);
    if (!index.IsValid()) {
      positions.Set(key, MakeError("validation_invalid_index_expression", "Invalid CREATE INDEX expression."));
      continue;
    }
    if (!names.insert(Lower(index.index_name)).second) {
      positions.Set(key, MakeError("validation_duplicated_index_name", "The index name already exists."));
      continue;
    }
    // An index found on the collection's own table is expected on an update. Both names are
    // accepted because during a rename the table may still carry the old one.
    if (auto used = ExistingIndexTable(app, index.index_name);
        used && !EqualFold(*used, old_state.name) && !EqualFold(*used, collection.name)) {
      positions.Set(key, MakeError("validation_existing_index_name",
                                   "The index name is already used in {{.usedTableName}} collection.",
                                   {{"usedTableName", *used}}));
      continue;
    }
    bool duplicate = std::any_of(parsed.begin(), parsed.end(), [&](const dbutils::Index& earlier) {
      // The index name is left out of the comparison, so the same definition under two different
      // names is a duplicate.
      return earlier.unique == index.unique && earlier.where == index.where && earlier.columns == index.columns;
    });
    if (duplicate) {
      positions.Set(key, MakeError("validation_duplicated_index_definition", "The index definition already exists."));
      continue;
    }
    // Only accepted indexes are stored. Past the positions test below, this list therefore holds
    // each index of the collection.
    parsed.push_back(std::move(index));
  }
  if (!positions.empty()) {
    errors.Set("indexes", std::move(positions));
    return;
  }

  if (!old_state.IsNew()) {
    for (const auto& statement : old_state.indexes) {
      dbutils::Index old_index = dbutils::ParseIndex(statement);
      // Non-unique indexes may be dropped freely; only unique ones can protect a system field.
      if (!old_index.IsValid() || !old_index.unique) continue;
      std::vector<std::string> covered;
      for (const auto& column : old_index.columns) {
        const Field* field = old_state.fields.GetByName(column.name);
        if (field != nullptr && field->system()) covered.push_back(column.name);
      }
      // One system column is enough to protect the whole index. For a unique index on (email,
      // city) with only email as a system field, covered is [email], yet the new index must still
      // span both columns.
      if (covered.empty()) continue;
      // The index name is not compared, so a protected index may be renamed. The condition must
      // match exactly, because a narrower one would weaken uniqueness.
      bool kept = std::any_of(parsed.begin(), parsed.end(), [&](const dbutils::Index& index) {
        return index.unique == old_index.unique && index.where == old_index.where && SameColumns(index, old_index);
      });
      if (!kept) {
        std::string joined;
        for (const auto& name : covered) joined += (joined.empty() ? "" : ", ") + name;
        errors.Set("indexes",
                   MakeError("validation_invalid_unique_system_field_index",
                             "Unique index definition on system fields ({{.fieldName}}) is invalid or missing.",
                             {{"fieldName", joined}}));
        return;
      }
    }
  }

  if (collection.IsAuth()) {
    // When both are missing only "tokenKey" is reported, since the first failure returns.
    for (const char* column : {"tokenKey", "email"}) {
      if (!dbutils::FindSingleColumnUniqueIndex(collection.indexes, column)) {
        errors.Set("indexes", MakeError("validation_missing_required_unique_index",
                                        "Missing required unique index for field \"{{.fieldName}}\".",
                                        {{"fieldName", column}}));
        return;
      }
    }
  }
}

// --- auth options -----------------------------------------------------------

void CheckTemplate(const collections::EmailTemplate& email, Errors& out, const std::string& key) {
  Errors nested;
  if (auto check = validation::Required(std::string_view(email.subject))) nested.Set("subject", *check);
  if (auto check = validation::Required(std::string_view(email.body))) nested.Set("body", *check);
  if (!nested.empty()) out.Set(key, std::move(nested));
}

// Reports at most one failure: each step runs only while the earlier ones passed, so a zero
// duration is reported by the required check before the minimum is looked at.
void CheckDuration(int64_t duration, int64_t min, int64_t max, Errors& nested) {
  validation::Check check = validation::Required(static_cast<double>(duration));
  if (!check) check = validation::Min(static_cast<double>(duration), static_cast<double>(min));
  if (!check) check = validation::Max(static_cast<double>(duration), static_cast<double>(max));
  if (check) nested.Set("duration", *check);
}

void CheckToken(const collections::TokenConfig& token, const std::string& key, Errors& errors) {
  Errors nested;
  validation::Check secret = validation::Required(std::string_view(token.secret));
  // Without this guard an empty secret would have its "required" failure replaced by the less
  // helpful length failure.
  if (!secret) secret = validation::Length(token.secret, 30, 255);
  if (secret) nested.Set("secret", *secret);
  CheckDuration(token.duration, 10, 94670856, nested);
  if (!nested.empty()) errors.Set(key, std::move(nested));
}

void CheckAuthOptions(App& app, const Collection& collection, const Collection& old_state, Errors& errors) {
  const auto& auth = collection.auth;
  const auto& old_auth = old_state.auth;
  // Guards the comparisons with old_auth below: if the old state is not an auth collection, its
  // auth options are no meaningful baseline.
  bool old_is_auth = old_state.IsAuth();

  validation::Check auth_rule = CheckRule(app, collection, auth.auth_rule);
  if (!auth_rule && old_is_auth) auth_rule = CheckSystemRule(old_state, auth.auth_rule, old_auth.auth_rule);
  if (auth_rule) errors.Set("authRule", *auth_rule);

  validation::Check manage_rule;
  // The manage rule may be absent but not empty. This has to be tested before CheckRule, which
  // accepts an empty rule without parsing it.
  if (auth.manage_rule && auth.manage_rule->empty())
    manage_rule = MakeError("validation_nil_or_not_empty_required", "cannot be blank");
  if (!manage_rule) manage_rule = CheckRule(app, collection, auth.manage_rule);
  if (!manage_rule && old_is_auth) manage_rule = CheckSystemRule(old_state, auth.manage_rule, old_auth.manage_rule);
  if (manage_rule) errors.Set("manageRule", *manage_rule);

  {
    Errors alert;
    CheckTemplate(auth.auth_alert.email_template, alert, "emailTemplate");
    if (!alert.empty()) errors.Set("authAlert", std::move(alert));
  }

  // Providers are checked only while OAuth2 is enabled, so incomplete settings can be stored as
  // long as it is off. The password, MFA and OTP sections follow the same pattern.
  if (auth.oauth2.enabled) {
    Errors providers;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < auth.oauth2.providers.size(); ++i) {
      const auto& provider = auth.oauth2.providers[i];
      Errors nested;
      // Empty names never reach the seen set, so two unnamed providers are each reported as
      // missing rather than the second as a duplicate. Only one name failure is set per provider,
      // while the other keys are checked regardless.
      if (provider.name.empty()) {
        nested.Set("name", MakeError("validation_missing_provider", "Invalid or missing provider with name {{.name}}.",
                                     {{"name", provider.name}}));
      } else if (!seen.insert(provider.name).second) {
        nested.Set("name", MakeError("validation_duplicated_provider", "The provider {{.name}} is already registered.",
                                     {{"name", provider.name}}));
      }
      if (auto check = validation::Required(std::string_view(provider.client_id))) nested.Set("clientId", *check);
      if (auto check = validation::Required(std::string_view(provider.client_secret)))
        nested.Set("clientSecret", *check);
      if (auto check = validation::IsUrl(provider.auth_url)) nested.Set("authURL", *check);
      if (auto check = validation::IsUrl(provider.token_url)) nested.Set("tokenURL", *check);
      if (auto check = validation::IsUrl(provider.user_info_url)) nested.Set("userInfoURL", *check);
      if (!nested.empty()) providers.Set(std::to_string(i), std::move(nested));
    }
    if (!providers.empty()) {
      Errors oauth2;
      oauth2.Set("providers", std::move(providers));
      errors.Set("oauth2", std::move(oauth2));
    }
  }

  if (auth.password_auth.enabled) {
    std::vector<std::string> identity;
    for (const auto& name : auth.password_auth.identity_fields)
      if (std::find(identity.begin(), identity.end(), name) == identity.end()) identity.push_back(name);
    validation::Check check = validation::RequiredList(identity.size());
    for (const auto& name : identity) {
      // The loop stops at the first failure, which also covers an empty list already rejected by
      // RequiredList.
      if (check) break;
      if (collection.fields.GetByName(name) == nullptr) {
        check = MakeError("validation_missing_field", "Invalid or missing field {{.fieldName}}", {{"fieldName", name}});
      } else if (!dbutils::FindSingleColumnUniqueIndex(collection.indexes, name)) {
        check = MakeError("validation_missing_unique_constraint",
                          "The field {{.fieldName}} doesn't have a UNIQUE constraint.", {{"fieldName", name}});
      }
    }
    if (check) {
      Errors nested;
      nested.Set("identityFields", *check);
      errors.Set("passwordAuth", std::move(nested));
    }
  }

  if (auth.mfa.enabled) {
    Errors nested;
    CheckDuration(auth.mfa.duration, 10, 86400, nested);
    // Counts the enabled methods. Password plus OTP gives 2 and passes; OAuth2 alone gives 1 and
    // fails, however many providers it lists.
    int methods = (auth.oauth2.enabled ? 1 : 0) + (auth.password_auth.enabled ? 1 : 0) + (auth.otp.enabled ? 1 : 0);
    if (methods < 2)
      nested.Set("enabled", MakeError("validation_mfa_not_enough_auths",
                                      "MFA requires at least 2 auth methods to be enabled."));
    if (!auth.mfa.rule.empty()) {
      std::optional<std::string> rule = auth.mfa.rule;
      std::optional<std::string> old_rule = old_auth.mfa.rule;
      validation::Check check = CheckRule(app, collection, rule);
      if (!check && old_is_auth) check = CheckSystemRule(old_state, rule, old_rule);
      if (check) nested.Set("rule", *check);
    }
    if (!nested.empty()) errors.Set("mfa", std::move(nested));
  }

  if (auth.otp.enabled) {
    Errors nested;
    CheckDuration(auth.otp.duration, 10, 86400, nested);
    validation::Check length = validation::Required(static_cast<double>(auth.otp.length));
    if (!length) length = validation::Min(static_cast<double>(auth.otp.length), 4);
    if (length) nested.Set("length", *length);
    CheckTemplate(auth.otp.email_template, nested, "emailTemplate");
    if (!nested.empty()) errors.Set("otp", std::move(nested));
  }

  // The tokens and the three templates below are checked whichever login methods are enabled.
  CheckToken(auth.auth_token, "authToken", errors);
  CheckToken(auth.password_reset_token, "passwordResetToken", errors);
  CheckToken(auth.email_change_token, "emailChangeToken", errors);
  CheckToken(auth.verification_token, "verificationToken", errors);
  CheckToken(auth.file_token, "fileToken", errors);
  CheckTemplate(auth.verification_template, errors, "verificationTemplate");
  CheckTemplate(auth.reset_password_template, errors, "resetPasswordTemplate");
  CheckTemplate(auth.confirm_email_change_template, errors, "confirmEmailChangeTemplate");
}

}  // namespace

// An absent or empty rule passes without parsing; any other text goes to the application's syntax
// check, whose message is passed on in the failure. Callers that forbid absent or empty rules must
// test for that themselves.
validation::Check CheckRule(App& app, const collections::Collection& collection,
                            const std::optional<std::string>& rule) {
  if (!rule || rule->empty()) return std::nullopt;
  auto checked = app.CheckRuleSyntax(collection, *rule);
  if (checked) return std::nullopt;
  return MakeError("validation_invalid_rule", "Invalid rule. Raw error: " + checked.error().message());
}

// Moves a new collection off a generated id that is already taken by appending a number. An id
// that differs from the generated one is left alone, so a chosen id that clashes is reported by
// CheckId instead. A second call after a successful move does nothing for the same reason.
Result<void> ResolveGeneratedIdCollision(App& app, collections::Collection& collection) {
  if (!collection.IsNew() || collection.autogenerated_id.empty() || collection.id() != collection.autogenerated_id)
    return {};
  auto exists = CollectionIdExists(app, collection.id());
  if (!exists) return Fail(exists.error());
  if (!*exists) return {};
  const std::string old_id = collection.id();
  // Suffixes start at 2: if "abc" and "abc2" are taken, "abc3" is tried next. If all up to 999 are
  // taken, the id stays unchanged and CheckId later rejects it.
  for (int suffix = 2; suffix <= 999; ++suffix) {
    std::string candidate = collection.autogenerated_id + std::to_string(suffix);
    auto taken = CollectionIdExists(app, candidate);
    if (!taken) return Fail(taken.error());
    if (*taken) continue;
    collection.set_id(candidate);
    // Index statements can contain the old id, so they must follow the change. With "abc" moved to
    // "abc2", "idx_abc" becomes "idx_abc2".
    for (auto& statement : collection.indexes) {
      if (statement.find(old_id) == std::string::npos) continue;
      std::string rebuilt;
      std::size_t from = 0;
      // The search resumes after each match in the original text, so the old id inside an inserted
      // candidate is not replaced again. The old id cannot be empty, as the first test of this
      // function requires a generated id; an empty one would never advance the loop.
      for (std::size_t at; (at = statement.find(old_id, from)) != std::string::npos; from = at + old_id.size())
        rebuilt += statement.substr(from, at - from) + candidate;
      rebuilt += statement.substr(from);
      statement = std::move(rebuilt);
    }
    return {};
  }
  return {};
}

// The collection is taken by mutable reference because its id, index statements and view fields
// can change even when validation then fails. Callers must read both results: a failed Result is
// an error during the id lookup, and a non-empty Errors is a rejected collection.
Result<validation::Errors> ValidateCollection(const Context& context, App& app, collections::Collection& collection,
                                              const collections::Collection& old_state) {
  if (old_state.IsNew()) {
    if (auto resolved = ResolveGeneratedIdCollision(app, collection); !resolved) return Fail(resolved.error());
  }

  // A view's fields always follow its query; a failing query leaves none
  // here and is reported under "viewQuery" below.
  if (collection.IsView()) {
    auto fields = CreateViewFields(app, collection.view_query);
    // An empty list also makes CheckFields report "fields" as required, so a failing query can
    // show up under two keys.
    collection.fields = fields ? std::move(*fields) : collections::FieldsList();
  }

  Errors errors;
  if (auto check = CheckId(app, collection, old_state)) errors.Set("id", *check);
  if (!old_state.IsNew() && collection.system != old_state.system)
    errors.Set("system",
               MakeError("validation_collection_system_flag_change", "System collection state cannot be changed."));

  validation::Check type = validation::Required(std::string_view(collection.type));
  if (!type) type = validation::In(collection.type, {"base", "auth", "view"});
  // The type is compared with the old one only after it is known to be one of the three allowed
  // values, so an unknown type gets that failure first.
  if (!type && !old_state.IsNew() && collection.type != old_state.type)
    type = MakeError("validation_collection_type_change", "Collection type cannot be changed.");
  if (type) errors.Set("type", *type);

  if (auto check = CheckName(app, collection, old_state)) errors.Set("name", *check);
  CheckFields(context, app, collection, old_state, errors);

  // Pairs each rule with its old value under the key used for reporting. The members are
  // references into the two collections, so the table must not outlive this call.
  struct RuleKey {
    const char* key;
    const std::optional<std::string>& rule;
    const std::optional<std::string>& old_rule;
    bool nil_for_views;
  };
  const RuleKey rules[] = {
      {"listRule", collection.list_rule, old_state.list_rule, false},
      {"viewRule", collection.view_rule, old_state.view_rule, false},
      {"createRule", collection.create_rule, old_state.create_rule, true},
      {"updateRule", collection.update_rule, old_state.update_rule, true},
      {"deleteRule", collection.delete_rule, old_state.delete_rule, true},
  };
  for (const auto& rule : rules) {
    if (auto check = CheckRuleKey(app, collection, old_state, rule.rule, rule.old_rule, rule.nil_for_views))
      errors.Set(rule.key, *check);
  }
  CheckIndexes(app, collection, old_state, errors);

  if (collection.IsAuth()) {
    CheckAuthOptions(app, collection, old_state, errors);
  } else if (collection.IsView()) {
    // An empty query is reported as missing without being run. Any other query gets a dry run with
    // a small row limit, and its error text is cut to 500 bytes to keep the response short.
    if (auto check = validation::Required(std::string_view(collection.view_query))) {
      errors.Set("viewQuery", *check);
    } else if (auto dry_run = CheckViewQuery(app, collection.view_query, kViewDryRunLimit); !dry_run) {
      errors.Set("viewQuery", MakeError("validation_invalid_view_query",
                                        "Invalid query - " + dry_run.error().message().substr(0, 500)));
    }
  }
  return errors;
}

}  // namespace orvell
