#pragma once

#include <string_view>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"
#include "records/record_query.h"

namespace orvell {

// The record of a base or auth collection that holds the file `filename` in
// the field behind the view field `file_field` of the view collection `view`
// (a collection, or its name or id). Views of views are followed down to
// five levels. Fails with "no rows" when no record holds the file.
Result<RecordPtr> FindRecordByViewFile(App& app, const CollectionRef& view, std::string_view file_field,
                                       std::string_view filename);

}  // namespace orvell
