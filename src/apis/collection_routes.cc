/*
 * Handles listing, viewing, creating, updating, deleting and truncating collections over HTTP,
 * behind one superuser check on the group. Except for truncation, a handler prepares its own copy
 * of the data, wraps it in a hook event and does the remaining work in the hook's final action, so
 * hook handlers can change the data first. Saves and deletes answer through RespondAfterCommit,
 * which holds the response back while a transaction is open. The parse cache and field patterns
 * are created once at binding time and shared by list requests.
 */
#include "apis/collection_routes.h"

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "apis/auth_middlewares.h"
#include "apis/collection_events.h"
#include "apis/request_hook.h"
#include "core/app.h"
#include "core/collection_handlers.h"
#include "db/persistence.h"
#include "filter/expr_builder.h"
#include "filter/list_result_json.h"
#include "filter/provider.h"
#include "filter/simple_resolver.h"
#include "records/collection_truncate.h"
#include "tools/list.h"
#include "validation/errors.h"

namespace orvell {
namespace {

namespace json = boost::json;
using collections::Collection;
using router::ApiError;
using router::HandlerResult;

constexpr int kMaxFilterExpressions = 200;
constexpr int kMaxSortExpressions = 8;
constexpr std::string_view kSearchFailure = "Something went wrong while processing your request.";
constexpr std::string_view kLoadFailure = "Failed to load the submitted data due to invalid formatting.";

// Shared by every list request: the filter parse cache and the compiled
// field patterns.
struct CollectionsApi {
  filter::ExprBuilder exprs;
  RegexCache patterns;
};

// Serialises at the moment it is called, so after a save the body shows what the hook handlers and
// the save left in the collection.
HandlerResult RespondCollection(RequestEvent& event, const Collection& collection) {
  return event.JSON(200, collection.ToJson());
}

// The save failure of a create or update: validation errors go to the
// client as they are, anything else as its raw text.
ApiError SaveFailure(std::string_view action, const Error& error) {
  // With the action "create" this reads "Failed to create collection."; the raw error text is
  // appended only for errors that are not validation errors.
  std::string message = "Failed to " + std::string(action) + " collection.";
  if (validation::AsErrors(error) != nullptr) return router::NewApiError(400, message, error);
  return router::NewApiError(400, message + " Raw error: \n" + error.message(), json::value(nullptr), error);
}

// Runs the query before the hook, so handlers receive loaded collections and page totals rather
// than a query to adjust.
HandlerResult List(CollectionsApi& api, RequestEvent& event) {
  // The names that the resolver is given for filters and sorts. A new sortable or filterable
  // column has to be added here.
  filter::SimpleFieldResolver resolver({"id", "created", "updated", "name", "system", "type"}, api.patterns);
  filter::Provider provider(api.exprs, resolver);
  filter::ListQuery query;
  query.table = "_collections";
  // The provider is configured before Parse reads the request's query string. The two expression
  // limits bound how complex a client's filter and sort may be.
  provider.Query(event.app->DB(), std::move(query))
      .CountColumn("id")
      .Page(1)
      .PerPage(filter::Provider::kDefaultPerPage)
      .MaxFilterExpressions(kMaxFilterExpressions)
      .MaxSortExpressions(kMaxSortExpressions);

  CollectionsListRequestEvent list;
  list.request = &event;
  // Called on the spot, so that a parse failure, a query failure and a row that cannot be scanned
  // all end in the single 400 below.
  auto listed = [&]() -> Result<filter::PageInfo> {
    if (auto parsed = provider.Parse(event.RawQuery()); !parsed) return std::unexpected(parsed.error());
    return provider.ExecRows([&](const RowView& row) -> Result<void> {
      auto collection = std::make_shared<Collection>();
      if (auto scanned = ScanModel(*collection, row); !scanned) return scanned;
      list.collections.push_back(std::move(collection));
      return {};
    });
  }();
  if (!listed) return std::unexpected(router::NewBadRequestError(kSearchFailure, listed.error()));
  list.result = *listed;

  // The items are built after the hook handlers have run, so collections they add, remove or edit
  // show in the response. The totals in e.result were computed earlier and do not follow such
  // changes unless a handler updates them too.
  return TriggerRequestHook<CollectionsListRequestEvent>(
      event.app->Hooks().OnCollectionsListRequest(), list, [](CollectionsListRequestEvent& e) -> HandlerResult {
        json::array items;
        for (const auto& collection : e.collections) items.push_back(collection->ToJson());
        return e.request->JSON(200, filter::ListResultToJson(e.result, std::move(items)));
      });
}

HandlerResult View(RequestEvent& event) {
  auto found = event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!found) return std::unexpected(event.NotFoundError());
  CollectionRequestEvent view;
  view.request = &event;
  // The cached collection is shared with other requests. Copying it lets hook handlers edit what
  // this response shows without touching the cache.
  view.collection = std::make_shared<Collection>(**found);
  return TriggerRequestHook<CollectionRequestEvent>(
      event.app->Hooks().OnCollectionViewRequest(), view,
      [](CollectionRequestEvent& e) { return RespondCollection(*e.request, *e.collection); });
}

// Reads the body over `collection`.
HandlerResult LoadBody(RequestEvent& event, Collection& collection, std::string_view failure) {
  // An empty success result means that the collection was loaded and nothing has been written to
  // the response yet. Callers return a failure as it is and otherwise carry on.
  json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError(failure, router::AsError(bound.error())));
  }
  if (auto read = collection.UnmarshalJson(json::value(std::move(body))); !read) {
    return std::unexpected(router::NewBadRequestError(failure, read.error()));
  }
  return {};
}

// Reads the body twice: once here for the type and name, and again in LoadBody for everything.
// This relies on BindBody being repeatable for one request.
HandlerResult Create(RequestEvent& event) {
  // The type and name come first: they decide the defaults that the rest of
  // the body is read over.
  constexpr std::string_view kTypeFailure = "Failed to load the collection type data due to invalid formatting.";
  json::object head;
  if (auto bound = event.BindBody(head); !bound) {
    return std::unexpected(router::NewBadRequestError(kTypeFailure, router::AsError(bound.error())));
  }
  std::string type, name;
  // Each key is paired with the string it fills. An absent or null value leaves that string empty
  // and goes on to NewCollection like that, while a number or other type is refused.
  for (auto [key, target] : {std::pair{"type", &type}, std::pair{"name", &name}}) {
    const json::value* value = head.if_contains(key);
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) return std::unexpected(router::NewBadRequestError(kTypeFailure));
    *target = value->get_string();
  }

  auto collection = std::make_shared<Collection>(collections::NewCollection(type, name));
  if (auto loaded = LoadBody(event, *collection, kLoadFailure); !loaded) return loaded;

  CollectionRequestEvent create;
  create.request = &event;
  create.collection = std::move(collection);
  return TriggerRequestHook<CollectionRequestEvent>(
      event.app->Hooks().OnCollectionCreateRequest(), create, [](CollectionRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        // Saving happens in the final action, after the hook handlers have had their chance to
        // alter the collection or to stop the request.
        if (auto saved = Save(app, *e.collection); !saved) return std::unexpected(SaveFailure("create", saved.error()));
        return RespondAfterCommit(app, [&e] { return RespondCollection(*e.request, *e.collection); });
      });
}

HandlerResult Update(RequestEvent& event) {
  // A fresh copy from the database: cached collections are shared.
  auto found = event.app->FindCollectionByNameOrId(event.PathValue("collection"));
  if (!found) return std::unexpected(event.NotFoundError());
  // The body and the hook handlers modify this copy, so a request that fails before Save leaves
  // the found object as it was.
  auto collection = std::make_shared<Collection>(**found);
  if (auto loaded = LoadBody(event, *collection, kLoadFailure); !loaded) return loaded;

  CollectionRequestEvent update;
  update.request = &event;
  update.collection = std::move(collection);
  return TriggerRequestHook<CollectionRequestEvent>(
      event.app->Hooks().OnCollectionUpdateRequest(), update, [](CollectionRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        if (auto saved = Save(app, *e.collection); !saved) return std::unexpected(SaveFailure("update", saved.error()));
        return RespondAfterCommit(app, [&e] { return RespondCollection(*e.request, *e.collection); });
      });
}

// The cached collection is enough here, since no body is read over it; the hook still gets a copy.
HandlerResult Remove(RequestEvent& event) {
  auto found = event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!found) return std::unexpected(event.NotFoundError());
  CollectionRequestEvent remove;
  remove.request = &event;
  remove.collection = std::make_shared<Collection>(**found);
  return TriggerRequestHook<CollectionRequestEvent>(
      event.app->Hooks().OnCollectionDeleteRequest(), remove, [](CollectionRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        if (auto deleted = Delete(app, *e.collection); !deleted) {
          std::string message = "Failed to delete collection";
          // Looked up only after a failed delete, and only to improve the message. If this lookup
          // fails too, or finds nothing, the short message stands.
          auto references = FindCollectionReferences(app, *e.collection, {e.collection->id()});
          if (references && !references->empty()) {
            message += " probably due to existing reference in ";
            // With references from posts and comments the message ends "existing reference in
            // posts, comments". The cause is worded as probable because the delete may have failed
            // for another reason, which is attached as the error.
            for (std::size_t i = 0; i < references->size(); ++i) {
              if (i > 0) message += ", ";
              message += (*references)[i].first->name;
            }
          }
          return std::unexpected(router::NewApiError(400, message, json::value(nullptr), deleted.error()));
        }
        return RespondAfterCommit(app, [&e] { return e.request->NoContent(204); });
      });
}

// Unlike the other handlers in this group, it triggers no collection request hook and writes its
// 204 directly.
HandlerResult Truncate(RequestEvent& event) {
  auto found = event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!found) return std::unexpected(event.NotFoundError());
  // A view's rows come from its query, so there is nothing of its own to delete; this is refused
  // before TruncateCollection is reached.
  if ((*found)->IsView()) {
    return std::unexpected(
        event.BadRequestError("View collections cannot be truncated since they don't store their own records."));
  }
  if (auto truncated = TruncateCollection(*event.app, **found); !truncated) {
    return std::unexpected(router::NewBadRequestError(
        "Failed to truncate collection (most likely due to required cascade delete record references).",
        truncated.error()));
  }
  return event.NoContent(204);
}

}  // namespace

// Answering before the commit could tell the client that a change succeeded and then see it rolled
// back. The callable is moved into the transaction's callback when deferred, so whatever it
// captures by reference must still exist when the transaction completes.
HandlerResult RespondAfterCommit(App& app, std::function<HandlerResult()> respond) {
  TxAppInfo* tx = app.TxInfo();
  if (tx == nullptr) return respond();
  tx->OnComplete([respond = std::move(respond)](const Error* tx_error) -> Result<void> {
    // After a rollback the success response is dropped. Reporting the failure is left to the code
    // that ran the transaction.
    if (tx_error != nullptr) return {};
    if (auto written = respond(); !written) return Fail(router::AsError(written.error()));
    return {};
  });
  // Success here means that the response is scheduled, not that it has been written.
  return {};
}

void BindCollectionRoutes(router::RouterGroup<RequestEvent>& api) {
  // Captured by the list route's handler, which keeps it alive as long as the route exists.
  auto state = std::make_shared<CollectionsApi>();
  auto& group = api.Group("/collections");
  group.Bind(RequireSuperuserAuth());
  group.GET("", [state](RequestEvent& event) { return List(*state, event); });
  group.POST("", Create);
  group.GET("/{collection}", View);
  group.PATCH("/{collection}", Update);
  group.DELETE("/{collection}", Remove);
  group.DELETE("/{collection}/truncate", Truncate);
  // Registered on the same group, so the import and meta routes come under the superuser check as
  // well.
  BindCollectionMetaRoutes(group);
}

}  // namespace orvell
