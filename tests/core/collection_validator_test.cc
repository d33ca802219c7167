/*
 * Runs collection validation against a table of broken collections and checks which error appears
 * at which path. Each case takes a starting collection, applies one change and passes the result
 * to Validate, so nothing is saved. New collections cover the general rules, while stored ones
 * such as users and _mfas cover changes that are refused because a previous state exists. A last
 * test checks that several errors are reported together.
 */
#include <cctype>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "collections/fields/text_field.h"
#include "core/base_app.h"
#include "core_test_app.h"
#include "db/persistence.h"

namespace orvell {
namespace {

using collections::Collection;
using core_test::BootstrappedAppTest;
using core_test::ErrorAt;

struct ValidationCase {
  const char* label;
  // "base" or "auth" for a new collection named "demo", "view" for a new
  // view, else the name of a stored collection.
  const char* start;
  // Runs on the test's own copy, after that copy has passed validation unchanged, except for
  // views.
  std::function<void(Collection&)> change;
  // Dotted path into the nested error map, as ErrorAt reads it: "fields.2.name" is the name error
  // of the third field.
  const char* path;
  const char* code;
  const char* message;  // checked when not empty
};

// Googletest finds this function by its name and prints the label for a failing case; without it,
// the struct would be shown as raw bytes.
void PrintTo(const ValidationCase& test_case, std::ostream* out) { *out << test_case.label; }

// The three type words build a new collection named "demo" and any other word is looked up among
// the stored ones. A stored collection keeps its saved state to compare with, which the "change"
// cases need.
Collection Start(BootstrappedAppTest& test, std::string_view start) {
  if (start == "base" || start == "auth" || start == "view") {
    Collection collection = collections::NewCollection(start, "demo");
    // The collection goes straight to Validate without a Save, so both dates are filled in here,
    // with the same time.
    collection.created = collection.updated = DateTime::Now();
    return collection;
  }
  return test.Load(start);
}

void AddText(Collection& collection, const char* name) {
  auto field = std::make_unique<collections::TextField>();
  field->set_name(name);
  collection.fields.Add(std::move(field));
}

// Each change should break its rule at the given path, even if other errors appear elsewhere.
// Names are compared without regard to case, so "USERS" clashes with users and "a_VIA_b" counts as
// containing _via_. Messages with {{.fieldName}} or {{.usedTableName}} are compared as raw
// templates, before a value is put in. Field errors are usually keyed by position, but the visible
// password is keyed by field name, as "fields.password".
const ValidationCase kCases[] = {
    {"empty name", "base", [](Collection& c) { c.name = ""; }, "name", "validation_required", "cannot be blank"},
    {"name format", "base", [](Collection& c) { c.name = "my posts"; }, "name", "validation_match_invalid",
     "must be in a valid format"},
    {"name with _via_", "base", [](Collection& c) { c.name = "a_VIA_b"; }, "name", "validation_found_via", ""},
    {"taken name", "base", [](Collection& c) { c.name = "USERS"; }, "name", "validation_collection_name_exists",
     "Collection name must be unique (case insensitive)."},
    {"name of an id", "base", [](Collection& c) { c.name = "_kl_users_auth_"; }, "name",
     "validation_collection_name_id_duplicate", "The name must not match an existing collection id."},
    {"name of an internal table", "base", [](Collection& c) { c.name = "_params"; }, "name",
     "validation_collection_name_invalid", "The name shouldn't match with an existing internal table."},
    {"taken id", "base", [](Collection& c) { c.set_id("_kl_users_auth_"); }, "id",
     "validation_invalid_or_existing_id", "The model id is invalid or already exists."},
    {"id format", "base", [](Collection& c) { c.set_id("a-b"); }, "id", "validation_match_invalid", ""},
    {"unknown type", "base", [](Collection& c) { c.type = "other"; }, "type", "validation_in_invalid",
     "must be a valid value"},
    {"no primary key", "base",
     [](Collection& c) { dynamic_cast<collections::TextField*>(c.fields.GetByName("id"))->primary_key = false; },
     "fields", "validation_missing_primary_key", "Missing or invalid \"id\" PK field."},
    {"no fields", "base", [](Collection& c) { c.fields = {}; }, "fields", "validation_required", "cannot be blank"},
    {"duplicated field name", "base",
     [](Collection& c) {
       // The id field is at position 0, so these two land at 1 and 2. They differ only in letter
       // case, and the error belongs to the later one.
       AddText(c, "title");
       AddText(c, "Title");
     },
     "fields.2.name", "validation_duplicated_field_name", "Duplicated or invalid field name {{.fieldName}}"},
    {"missing auth email", "auth", [](Collection& c) { c.fields.RemoveByName("email"); }, "fields",
     "validation_missing_email_field", "System \"email\" field is required."},
    {"visible password", "auth", [](Collection& c) { c.fields.GetByName("password")->set_hidden(false); },
     "fields.password", "validation_must_be_system_and_hidden",
     "The field must be marked as \"System\" and \"Hidden\"."},
    {"reserved auth field name", "auth", [](Collection& c) { AddText(c, "passwordConfirm"); }, "fields.6.name",
     "validation_reserved_field_name", "The field name is reserved and cannot be used."},
    {"view create rule", "view", [](Collection& c) { c.create_rule = ""; }, "createRule", "validation_nil",
     "must be blank"},
    {"view index", "view", [](Collection& c) { c.indexes = {"CREATE INDEX idx_v ON demo (id)"}; }, "indexes",
     "validation_indexes_not_supported", "View collections don't support indexes."},
    {"bad index", "base", [](Collection& c) { c.indexes = {"CREATE TABLE x (id)"}; }, "indexes.0",
     "validation_invalid_index_expression", "Invalid CREATE INDEX expression."},
    {"duplicated index name", "base",
     [](Collection& c) { c.indexes = {"CREATE INDEX idx_a ON demo (id)", "CREATE INDEX IDX_A ON demo (created)"}; },
     "indexes.1", "validation_duplicated_index_name", "The index name already exists."},
    {"index name of another table", "base",
     [](Collection& c) { c.indexes = {"CREATE INDEX idx_mfas_collectionRef_recordRef ON demo (id)"}; }, "indexes.0",
     "validation_existing_index_name", "The index name is already used in {{.usedTableName}} collection."},
    {"duplicated index definition", "base",
     [](Collection& c) { c.indexes = {"CREATE INDEX idx_a ON demo (id)", "CREATE INDEX idx_b ON demo (id)"}; },
     "indexes.1", "validation_duplicated_index_definition", "The index definition already exists."},
    {"missing auth unique index", "auth", [](Collection& c) { c.indexes.pop_back(); }, "indexes",
     "validation_missing_required_unique_index", "Missing required unique index for field \"{{.fieldName}}\"."},
    {"short token secret", "auth", [](Collection& c) { c.auth.auth_token.secret = "short"; }, "authToken.secret",
     "validation_length_out_of_range", ""},
    {"mfa with one method", "auth", [](Collection& c) { c.auth.mfa.enabled = true; }, "mfa.enabled",
     "validation_mfa_not_enough_auths", "MFA requires at least 2 auth methods to be enabled."},
    {"empty manage rule", "auth", [](Collection& c) { c.auth.manage_rule = ""; }, "manageRule",
     "validation_nil_or_not_empty_required", "cannot be blank"},
    {"unknown identity field", "auth", [](Collection& c) { c.auth.password_auth.identity_fields = {"nick"}; },
     "passwordAuth.identityFields", "validation_missing_field", "Invalid or missing field {{.fieldName}}"},
    {"system name change", "_superusers", [](Collection& c) { c.name = "admins"; }, "name",
     "validation_collection_system_name_change", "System collection name cannot be changed."},
    {"system rule change", "_mfas", [](Collection& c) { c.list_rule = ""; }, "listRule",
     "validation_collection_system_rule_change", "System collection API rule cannot be changed."},
    {"system flag change", "users", [](Collection& c) { c.system = true; }, "system",
     "validation_collection_system_flag_change", "System collection state cannot be changed."},
    {"type change", "users", [](Collection& c) { c.type = "base"; }, "type", "validation_collection_type_change",
     "Collection type cannot be changed."},
    {"id change", "users", [](Collection& c) { c.set_id("other_id"); }, "id", "validation_values_mismatch",
     "Values don't match."},
    {"auth field removed", "users", [](Collection& c) { c.fields.RemoveByName("verified"); }, "fields",
     "validation_missing_verified_field", "System \"verified\" field is required."},
    {"system field removed", "_mfas", [](Collection& c) { c.fields.RemoveByName("method"); }, "fields",
     "validation_system_field_change", "System fields cannot be deleted or renamed."},
    {"field type change", "users",
     [](Collection& c) {
       // The new field takes over the id of "created", so validation sees the same field with
       // another type and not one field removed and another added. The id must be read before the
       // removal, while the old field can still be found. Add puts the replacement at the end,
       // which is position 9.
       auto field = std::make_unique<collections::TextField>();
       field->set_name("created");
       field->set_id(c.fields.GetByName("created")->id());
       c.fields.RemoveByName("created");
       c.fields.Add(std::move(field));
     },
     "fields.9", "validation_field_type_change", "Field type cannot be changed."},
    {"system unique index dropped", "users",
     [](Collection& c) { c.indexes = {c.indexes[0], "CREATE UNIQUE INDEX idx_email_x ON users (email)"}; }, "indexes",
     "validation_invalid_unique_system_field_index",
     "Unique index definition on system fields ({{.fieldName}}) is invalid or missing."},
};

// Joins the application fixture with the case table, so SetUp bootstraps a separate application
// for each case and no change carries over to the next.
class CollectionValidatorTest : public BootstrappedAppTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(CollectionValidatorTest, ReportsTheRule) {
  const ValidationCase& test_case = GetParam();
  Collection collection = Start(*this, test_case.start);
  // Shows that a later error comes from the change and not from the starting collection. Start
  // gives a new view no query, so views skip this check and rely on the path and code alone.
  if (std::string_view(test_case.start) != "view") {
    auto start = Validate(app(), collection);
    ASSERT_TRUE(start) << "the starting point is valid: " << start.error().message();
  }
  test_case.change(collection);
  auto valid = Validate(app(), collection);
  ASSERT_FALSE(valid);
  const auto* error = ErrorAt(valid.error(), test_case.path);
  // Stops here when the path has no error, because the checks below read through the pointer. The
  // full message then lists what was reported instead.
  ASSERT_NE(error, nullptr) << valid.error().message();
  EXPECT_EQ(error->code, test_case.code) << valid.error().message();
  // Tests the first character: a case with an empty message has just its path and code checked.
  if (*test_case.message) {
    EXPECT_EQ(error->message, test_case.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, CollectionValidatorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so every
                           // other character becomes an underscore: "name with _via_" turns into
                           // "name_with__via_". Labels must stay distinct after this, since
                           // googletest rejects duplicate names. The cast is needed because
                           // isalnum is undefined for negative char values.
                           std::string name;
                           for (const char* c = info.param.label; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST_F(BootstrappedAppTest, EveryFailingKeyIsReported) {
  // Breaks three independent rules at once: a space in the name, an unknown type and an index that
  // is not a CREATE INDEX statement. Validation must go on after the first failure and return all
  // three in one error map.
  Collection collection = collections::NewBaseCollection("bad name");
  collection.type = "other";
  collection.indexes = {"nonsense"};
  auto valid = Validate(app(), collection);
  ASSERT_FALSE(valid);
  for (const char* path : {"name", "type", "indexes.0"}) EXPECT_NE(ErrorAt(valid.error(), path), nullptr) << path;
  const auto* duplicated = ErrorAt(valid.error(), "name");
  EXPECT_EQ(duplicated->code, "validation_match_invalid");
}

}  // namespace
}  // namespace orvell
