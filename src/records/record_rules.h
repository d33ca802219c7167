#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "core/app.h"
#include "filter/list_query.h"
#include "records/record.h"
#include "records/record_query.h"
#include "resolver/request_data.h"
#include "resolver/resolver_tools.h"

namespace orvell {

// The request values rules read, with `auth` (null for guests) as the
// requester: its public map with every field visible and its email.
resolver::RequestData MakeRequestData(router::RequestInfo info, const RecordPtr& auth);

// Whether the requester may access `record` under `rule`: superusers
// always, nobody under a null rule, everybody under an empty one, else the
// rule must hold for the record's row (hidden fields allowed).
Result<bool> CanAccessRecord(App& app, resolver::ResolverTools& tools, const Record& record,
                             const resolver::RequestData* request, const std::optional<std::string>& rule);

// AND-s `rule` over `collection` to `query` for the requester (hidden fields
// allowed), with the joins it needs. An empty rule changes nothing.
Result<void> ApplyRule(App& app, resolver::ResolverTools& tools, const CollectionPtr& collection,
                       filter::ListQuery& query, const resolver::RequestData* request, std::string_view rule);

// Runs a records query and builds the records.
Result<std::vector<RecordPtr>> RunRecordsQuery(App& app, const CollectionPtr& collection,
                                               const filter::ListQuery& query);

// The record of `collection` with `id` (none or one), with no rule applied.
Result<std::vector<RecordPtr>> RunRecordByIdQuery(App& app, const CollectionPtr& collection, std::string_view id);

// Records matching a filter (hidden fields allowed, no request) sorted by
// `sort` ("-created,title"); limit and offset apply when greater than 0.
Result<std::vector<RecordPtr>> FindRecordsByFilter(App& app, const CollectionRef& collection,
                                                   std::string_view filter, std::string_view sort = "",
                                                   int64_t limit = 0, int64_t offset = 0,
                                                   const boost::json::object& params = {});
Result<RecordPtr> FindFirstRecordByFilter(App& app, const CollectionRef& collection, std::string_view filter,
                                          const boost::json::object& params = {});

}  // namespace orvell
