/*
 * Builds the six collections a new database starts with and saves them in a fixed order. The
 * builder functions only assemble fields, rules and indexes in memory; CreateSystemCollections
 * calls them one by one and hands each result to SaveSystemCollection, which writes it. The four
 * collections whose entries belong to a record start from SystemBase and share its list and view
 * rules, while "_superusers" and "users" start from the auth collection factory.
 */
#include "core/system_collections.h"

#include <memory>

#include "collections/fields/autodate_field.h"
#include "collections/fields/file_field.h"
#include "collections/fields/password_field.h"
#include "collections/fields/text_field.h"
#include "db/persistence.h"

namespace orvell {
namespace {

using collections::AutodateField;
using collections::Collection;
using collections::FileField;
using collections::PasswordField;
using collections::TextField;

// The flags are positional and easy to swap: Text("sentTo", true, false, true) is a system field
// that is optional and hidden.
std::unique_ptr<TextField> Text(std::string name, bool system, bool required, bool hidden = false) {
  auto field = std::make_unique<TextField>();
  field->set_name(std::move(name));
  field->set_system(system);
  field->set_hidden(hidden);
  field->required = required;
  return field;
}

// `created` (set on create) and `updated` (set on create and update).
void AddAutodates(Collection& collection, bool system) {
  auto created = std::make_unique<AutodateField>();
  created->set_name("created");
  created->set_system(system);
  created->on_create = true;
  collection.fields.Add(std::move(created));
  auto updated = std::make_unique<AutodateField>();
  updated->set_name("updated");
  updated->set_system(system);
  updated->on_create = true;
  updated->on_update = true;
  collection.fields.Add(std::move(updated));
}

// Sets only the list and view rules. A collection whose entries may also be deleted by their owner
// sets the delete rule itself.
Collection SystemBase(std::string_view name) {
  Collection collection = collections::NewBaseCollection(name);
  collection.system = true;
  collection.list_rule = std::string(kOwnerRule);
  collection.view_rule = std::string(kOwnerRule);
  return collection;
}

}  // namespace

collections::Collection NewMfasCollection() {
  collections::Collection collection = SystemBase("_mfas");
  for (const char* name : {"collectionRef", "recordRef", "method"}) collection.fields.Add(Text(name, true, true));
  AddAutodates(collection, true);
  // Not unique, so one record can have several entries at the same time.
  collection.AddIndex("idx_mfas_collectionRef_recordRef", false, "collectionRef,recordRef");
  return collection;
}

collections::Collection NewOtpsCollection() {
  collections::Collection collection = SystemBase("_otps");
  for (const char* name : {"collectionRef", "recordRef"}) collection.fields.Add(Text(name, true, true));
  auto password = std::make_unique<PasswordField>();
  password->set_name("password");
  password->set_system(true);
  password->set_hidden(true);
  password->required = true;
  password->cost = 8;
  collection.fields.Add(std::move(password));
  // Optional, so an entry can be saved without it. The AddOtpSentTo migration looks for this very
  // name and leaves the collection alone when it finds it.
  collection.fields.Add(Text("sentTo", true, false, true));
  AddAutodates(collection, true);
  collection.AddIndex("idx_otps_collectionRef_recordRef", false, "collectionRef, recordRef");
  return collection;
}

collections::Collection NewExternalAuthsCollection() {
  collections::Collection collection = SystemBase("_externalAuths");
  collection.delete_rule = std::string(kOwnerRule);
  for (const char* name : {"collectionRef", "recordRef", "provider", "providerId"})
    collection.fields.Add(Text(name, true, true));
  AddAutodates(collection, true);
  // One entry per record and provider: a record can be linked to two different providers, but not
  // twice to the same one.
  collection.AddIndex("idx_externalAuths_record_provider", true, "collectionRef, recordRef, provider");
  // Within one collection a provider's account belongs to a single record. The same account may
  // still appear under another collectionRef.
  collection.AddIndex("idx_externalAuths_collection_provider", true, "collectionRef, provider, providerId");
  return collection;
}

collections::Collection NewAuthOriginsCollection() {
  collections::Collection collection = SystemBase("_authOrigins");
  collection.delete_rule = std::string(kOwnerRule);
  for (const char* name : {"collectionRef", "recordRef", "fingerprint"}) collection.fields.Add(Text(name, true, true));
  AddAutodates(collection, true);
  // The same fingerprint is stored once per record, while other records can have an entry with an
  // equal one.
  collection.AddIndex("idx_authOrigins_unique_pairs", true, "collectionRef, recordRef, fingerprint");
  return collection;
}

collections::Collection NewSuperusersCollection() {
  collections::Collection collection = collections::NewAuthCollection("_superusers");
  collection.system = true;
  // The email field comes from the auth factory, so it is looked up and marked here instead of
  // being added; when the lookup finds nothing, the step is skipped.
  if (auto* email = collection.fields.GetByName("email")) email->set_system(true);
  AddAutodates(collection, true);
  collection.auth.auth_token.duration = 86400;
  return collection;
}

collections::Collection NewUsersCollection() {
  collections::Collection collection = collections::NewAuthCollection("users", "_kl_users_auth_");
  // Compares the row's own id with the caller's, so a user can list, view, update and delete just
  // its own row. kOwnerRule doesn't fit here, as it relies on the recordRef and collectionRef
  // fields.
  const std::string owner = "id = @request.auth.id";
  collection.list_rule = owner;
  collection.view_rule = owner;
  collection.update_rule = owner;
  collection.delete_rule = owner;
  collection.create_rule = std::string();
  auto name = Text("name", false, false);
  name->max = 255;
  collection.fields.Add(std::move(name));
  auto avatar = std::make_unique<FileField>();
  avatar->set_name("avatar");
  avatar->max_select = 1;
  avatar->mime_types = {"image/jpeg", "image/png", "image/svg+xml", "image/gif", "image/webp"};
  collection.fields.Add(std::move(avatar));
  // Not system fields here, in line with "name" and "avatar" above.
  AddAutodates(collection, false);
  // These strings refer to the two fields added above, so renaming a field means changing its
  // mapping as well.
  collection.auth.oauth2.mapped_fields.name = "name";
  collection.auth.oauth2.mapped_fields.avatar_url = "avatar";
  return collection;
}

Result<void> SaveSystemCollection(DbApp& app, std::unique_ptr<collections::Collection> collection, bool validate) {
  // Shared ownership lets the completion callback below hold the collection after this function
  // has returned.
  std::shared_ptr<collections::Collection> owned(std::move(collection));
  auto saved = validate ? Save(app, *owned) : SaveNoValidate(app, *owned);
  if (TxAppInfo* tx = app.TxInfo()) {
    // The empty callback exists only for the pointer it captures. It is registered whether or not
    // the save succeeded, and without a transaction the collection is released on return.
    tx->OnComplete([owned](const Error*) -> Result<void> { return {}; });
  }
  return saved;
}

// The "_collections" table must exist before this runs, which is why Init creates the main tables
// first. Collections saved before a failure aren't undone here; that is left to a surrounding
// transaction, if there is one.
Result<void> CreateSystemCollections(DbApp& app) {
  struct Step {
    const char* name;
    collections::Collection (*make)();
  };
  for (const Step& step : {Step{"_mfas", NewMfasCollection}, Step{"_otps", NewOtpsCollection},
                           Step{"_externalAuths", NewExternalAuthsCollection},
                           Step{"_authOrigins", NewAuthOriginsCollection},
                           Step{"_superusers", NewSuperusersCollection}, Step{"users", NewUsersCollection}}) {
    auto collection = std::make_unique<collections::Collection>(step.make());
    if (auto saved = SaveSystemCollection(app, std::move(collection)); !saved)
      return Fail(saved.error().Wrap(std::string(step.name) + " error"));
  }
  return {};
}

}  // namespace orvell
