#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell {

using CollectionReferences = std::vector<std::pair<CollectionPtr, std::vector<std::string>>>;

// Removes the deleted record's id from every relation that references it:
// rows left without any id are deleted when the relation cascades, refused
// when it is required, else saved with the remaining ids. Runs inside the
// delete's transaction (`app` is its transactional copy); any failure aborts
// the whole delete.
Result<void> CascadeRecordDelete(App& app, const Record& deleted, const CollectionReferences& references);

}  // namespace orvell
