#pragma once

#include <memory>

#include "base/error.h"
#include "collections/collection.h"
#include "db/db_app.h"

namespace orvell {

// The rule that lets an authenticated record see its own MFA, OTP, external
// auth and auth origin entries.
inline constexpr std::string_view kOwnerRule =
    "@request.auth.id != '' && recordRef = @request.auth.id && collectionRef = @request.auth.collectionId";

// The system collections of a new database, unsaved, in creation order.
collections::Collection NewMfasCollection();
collections::Collection NewOtpsCollection();
collections::Collection NewExternalAuthsCollection();
collections::Collection NewAuthOriginsCollection();
collections::Collection NewSuperusersCollection();
collections::Collection NewUsersCollection();

// Saves `collection` (validated or not). Inside a transaction the model
// events that run after the commit still point at the collection, so it is
// kept alive until the transaction has ended.
Result<void> SaveSystemCollection(DbApp& app, std::unique_ptr<collections::Collection> collection,
                                  bool validate = true);

// Saves the six collections through the normal collection save, which
// creates their tables and indexes; the first failure ends it
// ("_mfas error: ...", ..., "users error: ...").
Result<void> CreateSystemCollections(DbApp& app);

}  // namespace orvell
