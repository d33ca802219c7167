#pragma once

#include "base/error.h"
#include "collections/collection.h"
#include "core/app.h"

namespace orvell {

// Deletes every record of `collection` in one transaction, 500 at a time,
// each through the normal record delete (hooks, cascades and file clean-up
// included). View collections store no records and cannot be truncated.
Result<void> TruncateCollection(App& app, const collections::Collection& collection);

}  // namespace orvell
