#pragma once

#include "base/error.h"
#include "db/db_app.h"

namespace orvell {

// Adopts the indexes that exist only in the database into the index
// definitions of their collection (neither system nor view collections):
// each such index is dropped and, unless an equal definition exists or it is
// an auth collection's own unique tokenKey or email index, added to the
// definitions; saving the collection then creates it again from there.
Result<void> NormalizeIndexes(DbApp& app);

}  // namespace orvell
