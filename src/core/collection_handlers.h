#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "hook/app_hooks.h"

namespace orvell {

// Binds the collection system handlers (id "__klCollectionSystemHook__"):
// the bridge from the model hooks, then pre-save normalisation (-99),
// validation (99), table sync and write (99), table drop and delete (99) and
// the cache reload after a failed change (-99). The application constructor
// calls it once.
void BindCollectionSystemHandlers(AppHooks& hooks);

// The collections (other than `exclude_ids`) whose relation fields point at
// `collection`, with the names of those fields.
Result<std::vector<std::pair<CollectionPtr, std::vector<std::string>>>> FindCollectionReferences(
    App& app, const collections::Collection& collection, const std::vector<std::string>& exclude_ids = {});

}  // namespace orvell
