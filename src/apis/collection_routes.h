#pragma once

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

// The collections administration routes under "/collections" of `api`, all
// for superusers only:
//   GET    /collections                    paged list with filter and sort
//   POST   /collections                    create
//   GET    /collections/{collection}       view (id or name)
//   PATCH  /collections/{collection}       update
//   DELETE /collections/{collection}       delete
//   DELETE /collections/{collection}/truncate   delete every record
//   PUT    /collections/import             import a set of collections
//   GET    /collections/meta/scaffolds     blank collections of each type
//   GET    /collections/meta/oauth2-providers   the provider catalogue
//   POST   /collections/meta/dry-run-view  test a view query
void BindCollectionRoutes(router::RouterGroup<RequestEvent>& api);

// The import and "meta" routes of the group above.
void BindCollectionMetaRoutes(router::RouterGroup<RequestEvent>& collections);

// Writes the response of a request hook's final action: at once, or, when
// `app` is inside a transaction, once that transaction has committed.
router::HandlerResult RespondAfterCommit(App& app, std::function<router::HandlerResult()> respond);

}  // namespace orvell
