#pragma once

#include <string>
#include <vector>

#include "apis/request_event.h"
#include "base/error.h"
#include "records/record.h"
#include "resolver/resolver_tools.h"

namespace orvell {

// Prepares records for a response to the requester: the enrich hooks, the
// visibility flags (superusers see every field, auth records show their
// email to themselves and to managers) and the expansions asked for in the
// "expand" query parameter plus `default_expands`. Expanded records pass
// the view rule of their collection for non-superusers. A failing expansion
// does not fail the response.
Result<void> EnrichRecords(resolver::ResolverTools& tools, RequestEvent& event, const std::vector<RecordPtr>& records,
                           const std::vector<std::string>& default_expands = {});
Result<void> EnrichRecord(resolver::ResolverTools& tools, RequestEvent& event, const RecordPtr& record,
                          const std::vector<std::string>& default_expands = {});

// The same for one record outside a request (the realtime broadcast):
// `request` is the requester, `expands` the relations to expand. Expansion
// failures do not fail the call; their text goes to `expand_errors`.
Result<void> EnrichRecordFor(App& app, resolver::ResolverTools& tools, const RecordPtr& record,
                             const resolver::RequestData& request, const std::vector<std::string>& expands,
                             std::string* expand_errors = nullptr);

// Sets the visibility flags of `records` (all of one collection) for the
// requester of `request`.
Result<void> ResolveRecordsFlags(App& app, resolver::ResolverTools& tools, const std::vector<RecordPtr>& records,
                                 const resolver::RequestData& request);

}  // namespace orvell
