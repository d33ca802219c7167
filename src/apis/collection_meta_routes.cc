// The import and "meta" routes of the collections administration API.
#include <memory>
#include <string>

#include <boost/json.hpp>

#include "apis/collection_events.h"
#include "apis/collection_routes.h"
#include "apis/request_hook.h"
#include "core/app.h"
#include "core/collections_import.h"
#include "security/crypto.h"
#include "validation/errors.h"
#include "validation/rules.h"
#include "views/dry_run_view.h"

namespace orvell {
namespace {

namespace json = boost::json;
using router::HandlerResult;

// Answers a body that cannot be read, or one whose fields have the wrong JSON type. A well-typed
// value that breaks a rule gets kValidationFailure instead, with errors keyed by field name.
constexpr std::string_view kLoadFailure = "An error occurred while loading the submitted data.";
constexpr std::string_view kValidationFailure = "An error occurred while validating the submitted data.";
constexpr int64_t kDryRunLimit = 10;
constexpr std::size_t kMaxViewQueryLength = 5000;

// Checks the shape of the body by hand, then leaves the import itself to the hook's final action,
// so that hook handlers see the parsed list and flag and may change both before ImportCollections
// reads them.
HandlerResult Import(RequestEvent& event) {
  json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError(kLoadFailure, router::AsError(bound.error())));
  }
  CollectionsImportRequestEvent import;
  import.request = &event;
  // A null list counts as an absent one and leaves collections_data empty, which the required
  // check below reports as a field error. A list of another JSON type is a load failure.
  if (const json::value* list = body.if_contains("collections"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) return std::unexpected(event.BadRequestError(kLoadFailure));
    // One item that is not an object rejects the whole request before any hook runs.
    for (const auto& item : list->get_array()) {
      if (!item.is_object()) return std::unexpected(event.BadRequestError(kLoadFailure));
    }
    import.collections_data = list->get_array();
  }
  // Absent or null keeps the default of false, so nothing is asked to be deleted unless the client
  // sends a real boolean; the string "true" is refused.
  if (const json::value* flag = body.if_contains("deleteMissing"); flag != nullptr && !flag->is_null()) {
    if (!flag->is_bool()) return std::unexpected(event.BadRequestError(kLoadFailure));
    import.delete_missing = flag->get_bool();
  }
  if (auto required = validation::RequiredList(import.collections_data.size())) {
    validation::Errors errors;
    errors.Set("collections", *required);
    return std::unexpected(router::NewApiError(400, kValidationFailure, validation::ToError(std::move(errors))));
  }

  // The app is taken from the request inside the final action rather than captured here, so an app
  // that a hook handler put on the request, such as a transactional one, is the one that imports.
  return TriggerRequestHook<CollectionsImportRequestEvent>(
      event.app->Hooks().OnCollectionsImportRequest(), import,
      [](CollectionsImportRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        auto imported = ImportCollections(app, e.collections_data, e.delete_missing);
        if (imported) return RespondAfterCommit(app, [&e] { return e.request->NoContent(204); });
        // Validation errors already carry their field structure and pass through unchanged. Other
        // errors are wrapped below as an error on "collections", so the client finds details in
        // the same place either way.
        if (validation::AsErrors(imported.error()) != nullptr) {
          return std::unexpected(router::NewApiError(400, "Failed to import collections.", imported.error()));
        }
        validation::Errors errors;
        errors.Set("collections",
                   validation::FieldError{"validation_collections_import_failure",
                                          "Failed to import the collections configuration. Raw error:\n" +
                                              imported.error().message(),
                                          {}});
        return std::unexpected(router::NewApiError(400, "Failed to import collections.",
                                                   validation::ToError(std::move(errors))));
      });
}

// Answers an object keyed by collection type, each entry a new collection with an empty name and
// id. The collections live in memory for this response and are not saved here.
HandlerResult Scaffolds(RequestEvent& event) {
  // One id for all three, so that their default fields and indexes get the
  // identifiers a collection with that id would have; the id itself is left
  // for the new collection to choose.
  std::string id = security::RandomStringWithAlphabet(10, "abcdefghijklmnopqrstuvwxyz0123456789");
  json::object scaffolds;
  for (std::string_view type :
       {collections::kCollectionTypeBase, collections::kCollectionTypeAuth, collections::kCollectionTypeView}) {
    collections::Collection collection = collections::NewCollection(type, "", id);
    // Cleared only after NewCollection has used the id; passing an empty id there instead would
    // lose the shared identifiers.
    collection.set_id("");
    scaffolds[type] = collection.ToJson();
  }
  return event.JSON(200, scaffolds);
}

// Copies three properties of each provider into a JSON array in the catalogue's order; an empty
// catalogue answers an empty array, not null.
HandlerResult OAuth2Providers(RequestEvent& event) {
  json::array providers;
  for (const auto& provider : event.app->OAuth2Providers().List()) {
    json::object item;
    item["name"] = provider.name;
    item["displayName"] = provider.display_name;
    item["logo"] = provider.logo;
    providers.push_back(std::move(item));
  }
  return event.JSON(200, providers);
}

// Tests the superuser before reading the body, in addition to the check bound to the group that
// BindCollectionRoutes passes in.
HandlerResult DryRunViewQuery(RequestEvent& event) {
  if (!event.HasSuperuserAuth()) return std::unexpected(event.ForbiddenError());
  json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError(kLoadFailure, router::AsError(bound.error())));
  }
  std::string query;
  if (const json::value* value = body.if_contains("query"); value != nullptr && !value->is_null()) {
    if (!value->is_string()) return std::unexpected(event.BadRequestError(kLoadFailure));
    query = value->get_string();
  }
  // A set Check means failure. The length is tested only when the query is present, so an absent,
  // null or empty query is reported as required and never as a length problem.
  validation::Check check = validation::Required(query);
  if (!check) check = validation::RuneLength(query, 0, kMaxViewQueryLength);
  if (check) {
    validation::Errors errors;
    errors.Set("query", *check);
    return std::unexpected(router::NewApiError(400, kValidationFailure, validation::ToError(std::move(errors))));
  }
  // A query that fails is the client's to correct, hence a 400 with the raw error text in the
  // message; the error itself is attached as well.
  auto result = DryRunView(*event.app, query, kDryRunLimit);
  if (!result) {
    return std::unexpected(router::NewApiError(400, "Invalid view query. Raw error: \n" + result.error().message(),
                                               json::value(nullptr), result.error()));
  }
  return event.JSON(200, result->ToJson());
}

}  // namespace

// Paths are relative to the group given, which BindCollectionRoutes has already placed under
// "/collections".
void BindCollectionMetaRoutes(router::RouterGroup<RequestEvent>& collections) {
  collections.PUT("/import", Import);
  collections.GET("/meta/scaffolds", Scaffolds);
  collections.GET("/meta/oauth2-providers", OAuth2Providers);
  collections.POST("/meta/dry-run-view", DryRunViewQuery);
}

}  // namespace orvell
