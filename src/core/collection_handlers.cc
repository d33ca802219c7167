/*
 * Keeps collections, their tables or views, and the collection cache consistent as collections are
 * saved and deleted. A save is first normalised, then validated against the stored state, then
 * executed with the schema change in the same transaction as the row. A delete drops the table or
 * view and the row together. The execute handlers and the error handlers reload the cache whatever
 * the outcome, so it follows the database. The model bridge feeds these handlers, so it is bound
 * along with them.
 */
#include "core/collection_handlers.h"

#include <algorithm>

#include <fmt/format.h>

#include "collections/fields/relation_field.h"
#include "core/app_transaction.h"
#include "core/collection_bridge.h"
#include "core/collection_event.h"
#include "core/collection_validator.h"
#include "core/event_transaction.h"
#include "core/record_table_sync.h"
#include "core/views.h"
#include "db/notation.h"
#include "db/persistence.h"
#include "dbutils/index.h"
#include "security/crypto.h"

namespace orvell {
namespace {

using collections::Collection;

constexpr int kBefore = -99;
constexpr int kAfter = 99;
constexpr std::size_t kTokenSecretLength = 50;

std::string HookId() { return std::string(kCollectionSystemHookId); }

// The cache follows every change, successful or not; a failed reload leaves
// the previous list, which the next successful change replaces.
void ReloadCache(App& app) { (void)app.ReloadCachedCollections(); }

// Views reading from a saved collection get its changed fields. The save is
// already committed, so a view that no longer works does not fail it (its
// query can still be fixed); the failure is logged.
void ResaveDependentViews(App& app, const Collection& collection) {
  if (auto resaved = ResaveViewsWithChangedFields(app, {collection.id()}); !resaved) {
    app.Logger().Warn("Failed to re-save the views depending on a collection",
                      {{"collection", collection.name}, {"error", resaved.error()}});
  }
}

// Pre-save normalisation.
Result<void> OnCollectionSave(CollectionEvent& event) {
  Collection& collection = *EventCollection(event);
  if (collection.type.empty()) collection.type = std::string(collections::kCollectionTypeBase);
  DateTime now = DateTime::Now();
  if (collection.IsNew()) {
    collection.InitDefaultId();
    collection.created = now;
  }
  collection.updated = now;

  // Re-adding assigns missing field ids and collapses duplicates.
  collections::FieldsList fresh;
  // Cloned because the old list is replaced as a whole right after.
  for (const auto& field : collection.fields) fresh.Add(field->Clone());
  collection.fields = std::move(fresh);
  collection.InitDefaultFields();

  if (collection.IsAuth()) {
    auto& mapped = collection.auth.oauth2.mapped_fields;
    for (std::string* field : {&mapped.id, &mapped.name, &mapped.username, &mapped.avatar_url}) {
      // Clears a mapping whose field is gone: avatar_url set to "avatar" becomes empty once no
      // field has that name. This follows InitDefaultFields, so default fields count as present.
      if (!field->empty() && collection.fields.GetByName(*field) == nullptr) field->clear();
    }
  }

  if (auto resolved = ResolveGeneratedIdCollision(*event.app, collection); !resolved) return resolved;

  for (auto& statement : collection.indexes) {
    dbutils::Index index = dbutils::ParseIndex(statement);
    // After a rename from posts to articles, an index on posts is rebuilt for articles. Statements
    // that do not parse as a valid index stay untouched.
    if (!index.IsValid() || index.table_name == collection.name) continue;
    index.table_name = collection.name;
    statement = index.Build();
  }
  return event.Next();
}

Result<void> OnCollectionValidate(CollectionEvent& event) {
  App& app = *event.app;
  Collection& collection = *EventCollection(event);
  Collection old_state;
  if (!collection.IsNew()) {
    // Read from the database by the last saved key, so the comparison uses the stored row even if
    // the id in memory was changed.
    auto loaded = ModelQuery(app, Collection())
                      .AndWhere("[[id]] = {:id}", {{"id", collection.LastSavedPK()}})
                      .Limit(1)
                      .One([&](const RowView& row) { return ScanModel(old_state, row); });
    if (!loaded) return Fail(loaded.error().Wrap("failed to fetch old collection state"));
  } else {
    // A new collection has no stored state; giving the blank one the same type keeps the type from
    // looking changed.
    old_state.type = collection.type;
  }
  auto errors = ValidateCollection(event.context, app, collection, old_state);
  // Two kinds of failure: here the checks themselves could not run, below they ran and found
  // invalid fields.
  if (!errors) return Fail(errors.error());
  if (!errors->empty()) return Fail(validation::ToError(std::move(*errors)));
  return event.Next();
}

Result<void> OnCollectionSaveExecute(CollectionEvent& event) {
  App& app = *event.app;
  Collection& collection = *EventCollection(event);

  // Stays empty for a new collection, which the schema sync receives as a null pointer.
  std::optional<Collection> old_state;
  if (!collection.IsNew()) {
    auto cached = app.FindCachedCollectionByNameOrId(collection.LastSavedPK());
    if (!cached) return Fail(cached.error());
    // A copy, so the old state stays put while the save goes on.
    old_state = **cached;
    // A changed auth rule invalidates every issued auth token.
    if (collection.IsAuth() && old_state->IsAuth() &&
        old_state->auth.auth_rule.value_or("") != collection.auth.auth_rule.value_or("")) {
      // Reached just when the collection was of the auth type before and still is. An unset rule
      // and an empty one compare as equal, so a switch between them keeps the secret.
      collection.auth.auth_token.secret = security::RandomString(kTokenSecretLength);
    }
  }

  Result<void> result;
  if (collection.IsView()) {
    // The view comes first: its fields, computed from the query, are part of
    // the row the chain writes.
    result = RunInAppTransaction(app, [&](App& tx) -> Result<void> {
      if (auto synced = SyncViewForSave(tx, collection, old_state ? &*old_state : nullptr); !synced) return synced;
      // The rest of the chain must write through the transaction, or the row would not commit
      // together with the view. The original app is put back afterwards because tx does not
      // outlive the callback.
      event.app = &tx;
      auto next = event.Next();
      event.app = &app;
      return next;
    });
    event.app = &app;
  } else {
    result = RunChainInTransaction(event, [&](DbApp& tx) {
      return SyncRecordTableSchema(tx, collection, old_state ? &*old_state : nullptr);
    });
  }
  if (result) ResaveDependentViews(app, collection);
  // Reloaded last, so that views re-saved just above are picked up too, and also after a failure.
  ReloadCache(app);
  return result;
}

Result<void> OnCollectionDeleteExecute(CollectionEvent& event) {
  App& app = *event.app;
  Collection& collection = *EventCollection(event);
  if (collection.system) return Fail(fmt::format("[{}] system collections cannot be deleted", collection.name));

  if (!collection.disable_integrity_checks) {
    // The collection's own id is excluded, so relations pointing to itself do not block the
    // delete.
    auto references = FindCollectionReferences(app, collection, {collection.id()});
    if (!references)
      return Fail(references.error().Wrap(fmt::format("[{}] failed to check collection references", collection.name)));
    if (!references->empty()) {
      std::string names;
      for (const auto& [referencing, fields] : *references)
        names += (names.empty() ? "" : ", ") + referencing->name;
      return Fail(fmt::format("[{}] failed to delete due to existing relation references: {}", collection.name, names));
    }
  }

  auto result = RunInTransaction(app, [&](DbApp& tx) -> Result<void> {
    // IF EXISTS lets a collection be deleted when its table or view is already missing.
    const char* kind = collection.IsView() ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ";
    auto dropped = tx.NonconcurrentDB().NewQuery(kind + QuoteSimpleName(collection.name)).Execute();
    if (!dropped) return Fail(dropped.error());
    if (!collection.disable_integrity_checks) {
      auto* tx_app = dynamic_cast<App*>(&tx);
      if (tx_app == nullptr) return Fail("the transactional copy of the application is not an application object");
      // Runs after the drop, so a view that still reads from the table fails here, and the error
      // ends the transaction with the drop undone. Disabling integrity checks skips this step and
      // the reference check.
      if (auto resaved = ResaveViewsWithChangedFields(*tx_app, {collection.id()}); !resaved) {
        return Fail(resaved.error().Wrap(
            fmt::format("[{}] failed to delete due to existing view dependency", collection.name)));
      }
    }
    App* original = event.app;
    // The chain deletes the row through the same transaction as the drop; the original app is
    // restored on both ways out.
    event.app = dynamic_cast<App*>(&tx);
    if (event.app == nullptr) {
      event.app = original;
      return Fail("the transactional copy of the application is not an application object");
    }
    auto next = event.Next();
    event.app = original;
    return next;
  });
  ReloadCache(app);
  return result;
}

Result<void> OnCollectionChangeError(CollectionErrorEvent& event) {
  // Drops what a failed change may have left in the cache before other error handlers run.
  if (event.app != nullptr) ReloadCache(*event.app);
  return event.Next();
}

}  // namespace

Result<std::vector<std::pair<CollectionPtr, std::vector<std::string>>>> FindCollectionReferences(
    App& app, const collections::Collection& collection, const std::vector<std::string>& exclude_ids) {
  // Reads the database rather than the cache. Each result pairs a collection with its relation
  // fields that point to the given one: posts with author and editor both linked to users gives
  // posts with {"author", "editor"}.
  auto all = app.FindAllCollections({});
  if (!all) return Fail(all.error());
  std::vector<std::pair<CollectionPtr, std::vector<std::string>>> found;
  for (const auto& candidate : *all) {
    if (std::find(exclude_ids.begin(), exclude_ids.end(), candidate->id()) != exclude_ids.end()) continue;
    std::vector<std::string> fields;
    for (const auto& field : candidate->fields) {
      const auto* relation = dynamic_cast<const collections::RelationField*>(field.get());
      if (relation != nullptr && relation->collection_id == collection.id()) fields.push_back(relation->name());
    }
    if (!fields.empty()) found.emplace_back(candidate, std::move(fields));
  }
  return found;
}

void BindCollectionSystemHandlers(AppHooks& hooks) {
  // Without the bridge, model events of a collection would not trigger the hooks bound below.
  BindCollectionModelBridge(hooks);
  hooks.CollectionValidateHook().Bind({OnCollectionValidate, HookId(), kAfter});
  // Normalisation is bound at kBefore so that other save handlers see the completed collection,
  // while validation and execution at kAfter see what those handlers changed.
  hooks.CollectionCreateHook().Bind({OnCollectionSave, HookId(), kBefore});
  hooks.CollectionUpdateHook().Bind({OnCollectionSave, HookId(), kBefore});
  hooks.CollectionCreateExecuteHook().Bind({OnCollectionSaveExecute, HookId(), kAfter});
  hooks.CollectionUpdateExecuteHook().Bind({OnCollectionSaveExecute, HookId(), kAfter});
  hooks.CollectionDeleteExecuteHook().Bind({OnCollectionDeleteExecute, HookId(), kAfter});
  hooks.CollectionAfterCreateErrorHook().Bind({OnCollectionChangeError, HookId(), kBefore});
  hooks.CollectionAfterUpdateErrorHook().Bind({OnCollectionChangeError, HookId(), kBefore});
  hooks.CollectionAfterDeleteErrorHook().Bind({OnCollectionChangeError, HookId(), kBefore});
}

}  // namespace orvell
