/*
 * Pins the schema that a bootstrap creates in an empty data directory: tables, indexes, collection
 * and field ids, access rules and the list of applied migrations. The tests read it in two ways,
 * through loaded collections and through SQL on the database, so a definition that differs from
 * its table shows up. The expected values are written out in full, which means that a deliberate
 * schema change has to be repeated here. The last test starts a second application on the same
 * directory and expects the same contents.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base_app.h"
#include "core_test_app.h"
#include "db/table_ops.h"

namespace orvell {
namespace {

using core_test::BootstrappedAppTest;
using SystemSchemaTest = BootstrappedAppTest;

TEST_F(SystemSchemaTest, NewDataDirectoryHasExactlyTheSystemTables) {
  // The comparison is exact, so an extra table fails as well as a missing one. "_logs" is not in
  // the list because it lives in the auxiliary database, checked separately below.
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"_authOrigins", "_collections", "_externalAuths", "_mfas", "_migrations",
                                      "_otps", "_params", "_superusers", "users"}));
  EXPECT_TRUE(HasTable(app().AuxDB(), "_logs"));
  // An underscore matches any character in LIKE, so it is escaped to select tables whose names
  // really begin with one; this leaves out the indexes of "users". The two names ending in
  // "klc_3142635823" carry the id of "_superusers".
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' "
                   "AND tbl_name LIKE '\\_%' ESCAPE '\\' ORDER BY name"),
            (std::vector<std::string>{"idx__collections_type", "idx_authOrigins_unique_pairs",
                                      "idx_email_klc_3142635823", "idx_externalAuths_collection_provider",
                                      "idx_externalAuths_record_provider", "idx_mfas_collectionRef_recordRef",
                                      "idx_otps_collectionRef_recordRef", "idx_tokenKey_klc_3142635823"}));
}

TEST_F(SystemSchemaTest, SystemCollectionsHaveTheirFixedIds) {
  // The map sorts by name, so the order of the cached list does not matter here. The order of
  // creation is checked below through rowid.
  std::map<std::string, std::string> ids;
  for (const auto& collection : app().CachedCollections()) ids[collection->name] = collection->id();
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"_mfas", "klc_2279338944"},
                                                     {"_otps", "klc_1638494021"},
                                                     {"_externalAuths", "klc_2281828961"},
                                                     {"_authOrigins", "klc_4275539003"},
                                                     {"_superusers", "klc_3142635823"},
                                                     {"users", "_kl_users_auth_"}}));
  EXPECT_EQ(Column("SELECT name FROM _collections ORDER BY rowid"),
            (std::vector<std::string>{"_mfas", "_otps", "_externalAuths", "_authOrigins", "_superusers", "users"}));
  // "users" is the one collection created at bootstrap that is not marked as system.
  EXPECT_EQ(Column("SELECT name FROM _collections WHERE system = 1 ORDER BY rowid"),
            (std::vector<std::string>{"_mfas", "_otps", "_externalAuths", "_authOrigins", "_superusers"}));

  auto mfas = Load("_mfas");
  std::vector<std::string> field_ids;
  for (const auto& field : mfas.fields) field_ids.push_back(field->id());
  // The ids are compared in field order, so moving a field fails the test just as changing its id
  // does.
  EXPECT_EQ(field_ids, (std::vector<std::string>{"text3208210256", "text455797646", "text127846527",
                                                 "text1582905952", "autodate2990389176", "autodate3332085495"}));
  auto superusers = Load("_superusers");
  ASSERT_NE(superusers.fields.GetByName("email"), nullptr);
  EXPECT_EQ(superusers.fields.GetByName("email")->id(), "email3885137012");
  EXPECT_EQ(superusers.fields.GetByName("password")->id(), "password901924565");
  EXPECT_EQ(superusers.fields.GetByName("tokenKey")->id(), "text2504183744");
  EXPECT_EQ(superusers.auth.auth_token.duration, 86400);
  // A rule without a value is not the same as an empty rule: "_superusers" has no list rule at
  // all, while the create rule of "users" is tested further down to be an empty string.
  EXPECT_FALSE(superusers.list_rule.has_value());
}

TEST_F(SystemSchemaTest, RulesFieldsAndIndexesAsListed) {
  // A record belongs to the signed-in user only if both references match, since the record id
  // alone does not say which auth collection it comes from. The first condition shuts out requests
  // with an empty auth id, which could otherwise equal an empty recordRef.
  const std::string owner =
      "@request.auth.id != '' && recordRef = @request.auth.id && collectionRef = @request.auth.collectionId";
  auto otps = Load("_otps");
  EXPECT_EQ(otps.list_rule, owner);
  EXPECT_EQ(otps.view_rule, owner);
  // Owners may list and view their one-time passwords but have no rule to delete them, unlike the
  // external auths and auth origins below.
  EXPECT_FALSE(otps.delete_rule.has_value());
  ASSERT_NE(otps.fields.GetByName("sentTo"), nullptr);
  EXPECT_TRUE(otps.fields.GetByName("sentTo")->hidden());
  EXPECT_EQ(otps.indexes,
            (std::vector<std::string>{
                "CREATE INDEX `idx_otps_collectionRef_recordRef` ON `_otps` (collectionRef, recordRef)"}));
  EXPECT_EQ(Load("_externalAuths").delete_rule, owner);
  EXPECT_EQ(Load("_authOrigins").delete_rule, owner);

  auto users = Load("users");
  EXPECT_FALSE(users.system);
  EXPECT_EQ(users.list_rule, "id = @request.auth.id");
  EXPECT_EQ(users.create_rule, "");
  EXPECT_EQ(users.auth.oauth2.mapped_fields.name, "name");
  // Columns reads the real table and sorts by name, so these lists are alphabetical and say
  // nothing about field order.
  EXPECT_EQ(Columns("users"), (std::vector<std::string>{"avatar", "created", "email", "emailVisibility", "id",
                                                        "name", "password", "tokenKey", "updated", "verified"}));
  EXPECT_EQ(Columns("_otps"), (std::vector<std::string>{"attempts", "collectionRef", "created", "id", "password",
                                                        "recordRef", "sentTo", "updated"}));
  ASSERT_NE(otps.fields.GetByName("attempts"), nullptr);
  EXPECT_TRUE(otps.fields.GetByName("attempts")->hidden());
}

TEST_F(SystemSchemaTest, SecondStartChangesNothing) {
  const std::string dump_sql =
      "SELECT id || name || fields || indexes || options FROM _collections ORDER BY rowid";
  auto before = Column(dump_sql);
  auto migrations = Column("SELECT file FROM _migrations ORDER BY file");
  // The first application must let go of the directory before the second opens it, so both lists
  // are read before this point. TearDown resets the first one once more, which has to be harmless.
  ASSERT_TRUE(app().ResetBootstrapState());
  BaseApp again(core_test::DataDirConfig((dir_ / "kl_data").string()));
  ASSERT_TRUE(again.Bootstrap());
  auto after = again.DB().NewQuery(dump_sql).Column();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, before);
  EXPECT_EQ(*again.DB().NewQuery("SELECT file FROM _migrations ORDER BY file").Column(), migrations);
  // Files are sorted by name, so "aux_init" comes before "init" under the same number. A new
  // system migration has to be added here.
  EXPECT_EQ(migrations, (std::vector<std::string>{"1640988000_aux_init", "1640988000_init", "1717233556_v0.23_migrate",
                                                  "1717233557_v0.23_migrate2", "1717233558_v0.23_migrate3",
                                                  "1717233559_v0.23_migrate4",
                                                  "1763020353_update_default_auth_alert_templates",
                                                  "1778828400_normalize_indexes", "1798800000_otp_attempts"}));
  (void)again.ResetBootstrapState();
}

}  // namespace
}  // namespace orvell
