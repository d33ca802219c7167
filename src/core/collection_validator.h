#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "collections/collection.h"
#include "core/app.h"
#include "tools/context.h"
#include "validation/errors.h"
#include "validation/rules.h"

namespace orvell {

// The rule syntax check of an access rule. It accepts every rule for now:
// parsing and resolving rules against the collection needs the filter
// resolver, which is wired in separately.
validation::Check CheckRule(App& app, const collections::Collection& collection,
                            const std::optional<std::string>& rule);

// Part of the first save of a collection: when its id is still the generated
// one and a collection with that id exists, the suffixes 2, 3, ... (up to 999)
// are tried; indexes that mention the old id are rewritten with the new one.
Result<void> ResolveGeneratedIdCollision(App& app, collections::Collection& collection);

// Validates `collection` against `old_state`: its stored form, or an empty
// collection of the same type when it is new. Returns every failure as a
// validation error map (empty when the collection is valid); the error value
// is for database failures only.
Result<validation::Errors> ValidateCollection(const Context& context, App& app, collections::Collection& collection,
                                              const collections::Collection& old_state);

}  // namespace orvell
