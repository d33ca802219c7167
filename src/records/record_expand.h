#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell {

// Loads the records of `collection` with `ids` for an expansion; the API's
// version keeps only what the requester may view.
using ExpandFetchFunc =
    std::function<Result<std::vector<RecordPtr>>(const CollectionPtr& collection, const std::vector<std::string>& ids)>;

// The deepest relation level an expand path reaches; deeper levels are cut.
inline constexpr int kMaxExpandDepth = 6;
// At most this many back-related records are listed per record.
inline constexpr int kMaxBackRelationIds = 1000;

// Attaches related records to `records` (all of one collection) for every
// expand path ("author", "author.org", "comments_via_post"). One fetch per
// path level for all records together. A failing path is reported in the
// returned map under its text; the other paths still expand. Without
// `fetch`, records are loaded by id with no access check.
std::map<std::string, Error> ExpandRecords(App& app, const std::vector<RecordPtr>& records,
                                           const std::vector<std::string>& expands, const ExpandFetchFunc& fetch = {});
std::map<std::string, Error> ExpandRecord(App& app, const RecordPtr& record, const std::vector<std::string>& expands,
                                          const ExpandFetchFunc& fetch = {});

// The expand list as it is applied: spaces removed, "." trimmed at both
// ends, empty entries and entries that a longer entry covers dropped,
// duplicates dropped, first-seen order kept.
std::vector<std::string> NormalizeExpands(const std::vector<std::string>& expands);

}  // namespace orvell
