#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "db/builder.h"
#include "records/record.h"

namespace orvell {

// A collection given as a loaded collection or as a name or id to look up in
// the application's collection cache.
class CollectionRef {
 public:
  CollectionRef(CollectionPtr collection) : collection_(std::move(collection)) {}
  CollectionRef(std::string_view name_or_id) : name_or_id_(name_or_id) {}
  CollectionRef(const char* name_or_id) : name_or_id_(name_or_id) {}
  CollectionRef(const std::string& name_or_id) : name_or_id_(name_or_id) {}

  Result<CollectionPtr> Resolve(App& app) const;

 private:
  CollectionPtr collection_;
  std::string name_or_id_;
};

// SELECT {{name}}.* FROM {{name}} on the application's builder, with its
// query timeout, lock retries and failures that name the statement.
SelectQuery RecordQuery(App& app, const collections::Collection& collection);

// Runs `query` and builds a record of `collection` from every row.
Result<std::vector<RecordPtr>> ScanRecords(const CollectionPtr& collection, const Query& query);
Result<RecordPtr> ScanRecord(const CollectionPtr& collection, const Query& query);

// Lookups; "no rows" when a single record is absent.
Result<RecordPtr> FindRecordById(App& app, const CollectionRef& collection, std::string_view id);
Result<std::vector<RecordPtr>> FindRecordsByIds(App& app, const CollectionRef& collection,
                                                const std::vector<std::string>& ids);
// Every record matching all `conditions` (builder notation, sharing `params`).
Result<std::vector<RecordPtr>> FindAllRecords(App& app, const CollectionRef& collection,
                                              const std::vector<std::string>& conditions = {},
                                              const Params& params = {});
// The first record whose column `field` equals `value`.
Result<RecordPtr> FindFirstRecordByData(App& app, const CollectionRef& collection, std::string_view field,
                                        const DbValue& value);
Result<int64_t> CountRecords(App& app, const CollectionRef& collection,
                             const std::vector<std::string>& conditions = {}, const Params& params = {});
// The auth record with `email`, matched without letter case when the
// collection's unique email index uses NOCASE.
Result<RecordPtr> FindAuthRecordByEmail(App& app, const CollectionRef& collection, std::string_view email);

}  // namespace orvell
