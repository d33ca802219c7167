/*
 * Keeps the records of four linked collections consistent with the auth records they point to. One
 * handler checks the references when a linked record is validated, and two others delete linked
 * records when an auth record or a whole auth collection goes. Each handler first tests whether
 * the event concerns it and otherwise just passes control on with event.Next(). Both cascades
 * share DeleteLinked and differ only in their conditions.
 */
#include "auth/auth_links.h"

#include <array>
#include <string_view>

#include "core/app.h"
#include "core/event_transaction.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "hook/events.h"
#include "records/record.h"
#include "records/record_query.h"
#include "validation/errors.h"

namespace orvell::auth {

namespace {

constexpr int kAfter = 99;
constexpr std::array<std::string_view, 4> kLinkedCollections = {"_mfas", "_otps", "_externalAuths", "_authOrigins"};

bool IsLinked(const collections::Collection& collection) {
  for (auto name : kLinkedCollections) {
    if (collection.name == name) return true;
  }
  return false;
}

// Stops at the first failure and returns it, so the enclosing transaction learns that links are
// only partly removed. `app` has to be the transaction's own app for these deletions to belong to
// it.
Result<void> DeleteLinked(App& app, const std::vector<std::string>& conditions, const Params& params) {
  for (auto name : kLinkedCollections) {
    auto linked = FindAllRecords(app, CollectionRef(name), conditions, params);
    if (!linked) return Fail(linked.error());
    for (const auto& record : *linked) {
      if (auto deleted = Delete(app, *record); !deleted) return deleted;
    }
  }
  return {};
}

validation::FieldError Invalid(const char* code, std::string message) {
  return validation::FieldError{code, std::move(message), {}};
}

Result<void> ValidateReferences(RecordEvent& event) {
  if (event.record == nullptr || !IsLinked(*event.record->collection())) return event.Next();
  App& app = *event.app;
  validation::Errors errors;
  auto owner = app.FindCachedCollectionByNameOrId(event.record->GetString("collectionRef"));
  if (!owner) {
    errors.Set("collectionRef", Invalid("validation_invalid_collection_id", "Missing or invalid collection."));
  } else if (!(*owner)->IsAuth()) {
    errors.Set("collectionRef",
               Invalid("validation_invalid_collection_type", "Invalid collection type - must be auth."));
  } else if (auto found = FindRecordById(app, *owner, event.record->GetString("recordRef")); !found) {
    errors.Set("recordRef", Invalid("validation_invalid_record", "Missing or invalid record."));
  }
  // An error ends the chain here, since event.Next() is not called. The record is looked up only
  // once its collection has passed, so at most one of the two errors is set.
  if (!errors.empty()) return std::unexpected(validation::ToError(std::move(errors)));
  return event.Next();
}

Result<void> CascadeRecordDelete(RecordEvent& event) {
  if (event.record == nullptr || !event.record->collection()->IsAuth()) return event.Next();
  // Copied before the chain runs, so the conditions do not depend on what other handlers do to the
  // record.
  std::string collection_id = event.record->collection()->id();
  std::string record_id = event.record->id();
  return RunChainInTransaction(event, [&](DbApp& tx) -> Result<void> {
    // Both references must match, because the same record id could also occur in another auth
    // collection.
    return DeleteLinked(dynamic_cast<App&>(tx), {"[[collectionRef]] = {:collectionRef}", "[[recordRef]] = {:recordRef}"},
                        {{"collectionRef", collection_id}, {"recordRef", record_id}});
  });
}

Result<void> CascadeCollectionDelete(CollectionEvent& event) {
  if (event.collection == nullptr || !event.collection->IsAuth()) return event.Next();
  std::string collection_id = event.collection->id();
  return RunChainInTransaction(event, [&](DbApp& tx) -> Result<void> {
    // Without a condition on recordRef this covers the links of every record in the collection.
    return DeleteLinked(dynamic_cast<App&>(tx), {"[[collectionRef]] = {:collectionRef}"},
                        {{"collectionRef", collection_id}});
  });
}

}  // namespace

void BindAuthLinkHandlers(AppHooks& hooks) {
  hooks.RecordValidateHook().Bind(Handler<RecordEvent>{ValidateReferences, "__klAuthLinksValidate__", kAfter});
  hooks.RecordDeleteHook().Bind(Handler<RecordEvent>{CascadeRecordDelete, "__klAuthLinksRecordDelete__", kAfter});
  hooks.CollectionDeleteHook().Bind(
      Handler<CollectionEvent>{CascadeCollectionDelete, "__klAuthLinksCollectionDelete__", kAfter});
}

}  // namespace orvell::auth
