#include "records/collection_truncate.h"

#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "core/app_transaction.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "records/record_query.h"

namespace orvell {
namespace {

constexpr int kTruncateChunk = 500;

}  // namespace

Result<void> TruncateCollection(App& app, const collections::Collection& collection) {
  if (collection.IsView()) {
    return Fail("view collections cannot be truncated since they don't store their own records");
  }
  auto shared = std::make_shared<const collections::Collection>(collection);
  return RunInAppTransaction(app, [&](App& tx) -> Result<void> {
    // A hook may end a delete without deleting; such a record would come
    // back in every chunk, so seeing one again ends the loop.
    std::unordered_set<std::string> deleted_ids;
    while (true) {
      auto records = ScanRecords(shared, RecordQuery(tx, collection).Limit(kTruncateChunk).Build());
      if (!records) return Fail(records.error());
      if (records->empty()) return {};
      for (const auto& record : *records) {
        if (!deleted_ids.insert(record->id()).second) {
          return Fail(fmt::format("failed to delete record {}: it is still stored", Quote(record->id())));
        }
        // A record deleted meanwhile by the cascade of another is gone already.
        if (auto deleted = Delete(tx, *record); !deleted && !IsNoRows(deleted.error())) return deleted;
      }
    }
  });
}

}  // namespace orvell
