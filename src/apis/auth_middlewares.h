#pragma once

#include <string>
#include <vector>

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

using ApiMiddleware = router::Handler<RequestEvent>;

// The request's "Authorization" header without its optional "Bearer "
// prefix (any letter case).
std::string RequestAuthToken(const RequestEvent& event);

// Loads the record of an "Authorization" auth token ("Bearer " prefix
// optional, any letter case) into the event; an invalid token leaves the
// request a guest one.
ApiMiddleware LoadAuthToken();
// Superusers must come from an address of the settings' superuser IP list
// when the list is not empty.
ApiMiddleware SuperuserIPsWhitelist();

// Route guards.
ApiMiddleware RequireGuestOnly();
// Any auth record, or one of the collections named.
ApiMiddleware RequireAuth(std::vector<std::string> collection_names = {});
ApiMiddleware RequireSuperuserAuth();
// A superuser, or the record whose id is the path value `owner_param`.
ApiMiddleware RequireSuperuserOrOwnerAuth(std::string owner_param = "id");
// An auth record of the collection named by the path value `collection_param`.
ApiMiddleware RequireSameCollectionContextAuth(std::string collection_param = "collection");

}  // namespace orvell
