/*
 * Takes the id of a record being deleted out of the rows that point to it. CascadeRecordDelete
 * walks the referencing collections and fields, CascadeField pages through the rows that hold the
 * id, and UpdateReferencingRow settles each row. The same app is handed down all the way, so the
 * work stays in the caller's transaction, and the first error ends the walk.
 */
#include "dbutils/sql_helpers.h"
#include "records/record_cascade.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "collections/fields/relation_field.h"
#include "db/persistence.h"
#include "records/record_query.h"

namespace orvell {

namespace {

constexpr int64_t kPageSize = 4000;


// Cascading is tested before required, so a relation that is both deletes the row. Either counts
// only when no id is left: with ids a and b, deleting a saves the row with b, even for a required
// relation.
Result<void> UpdateReferencingRow(App& app, const Record& deleted, Record& row,
                                  const collections::RelationField& field) {
  std::vector<std::string> ids = row.GetStringSlice(field.name());
  std::erase(ids, deleted.id());
  if (ids.empty() && field.cascade_delete) return Delete(app, row);
  if (ids.empty() && field.required) {
    return Fail(fmt::format(
        "the record cannot be deleted because it is part of a required reference in record {} ({} collection)",
        row.id(), row.collection()->name));
  }
  row.Set(field.name(), boost::json::array(ids.begin(), ids.end()));
  return SaveNoValidate(app, row);
}

Result<void> CascadeField(App& app, const Record& deleted, const CollectionPtr& collection,
                          const collections::Field& base_field) {
  const auto* field = dynamic_cast<const collections::RelationField*>(&base_field);
  if (field == nullptr) {
    return Fail("only RelationField is supported at the moment, got " + std::string(base_field.Type()));
  }
  std::string column = dbutils::StripName(collection->name + "." + field->name());
  std::string condition;
  if (field->IsMultiple()) {
    // json_each needs an array, so a column that holds anything else, such as the plain text abc,
    // is wrapped into a one-element array first.
    std::string source = fmt::format(
        "json_each(CASE WHEN iif(json_valid([[{0}]]), json_type([[{0}]])='array', FALSE) THEN [[{0}]] ELSE "
        "json_array([[{0}]]) END)",
        column);
    condition = fmt::format("EXISTS (SELECT 1 FROM {} {{{{__je__}}}} WHERE [[__je__.value]]={{:jevalue}})", source);
  } else {
    condition = "[[" + column + "]] = {:jevalue}";
  }
  // A record that refers to itself would match its own delete, so it is left out.
  if (collection->id() == deleted.collection()->id()) {
    condition += " AND NOT ([[" + dbutils::StripName(collection->name + ".id") + "]] = {:jevalue})";
  }

  // Every handled row stops matching (its reference is gone or the row is
  // deleted), so each page holds only rows not seen before; a row seen again
  // means the reference could not be removed, and stops the loop.
  std::set<std::string> handled;
  while (true) {
    auto rows = ScanRecords(collection, RecordQuery(app, *collection)
                                            .AndWhere(condition, {{"jevalue", deleted.id()}})
                                            .Limit(kPageSize)
                                            .Build());
    if (!rows) return Fail(rows.error());
    for (const auto& row : *rows) {
      if (!handled.insert(row->id()).second) {
        return Fail(fmt::format("failed to remove the reference to {} from record {} ({} collection)", deleted.id(),
                                row->id(), collection->name));
      }
      if (auto updated = UpdateReferencingRow(app, deleted, *row, *field); !updated) return updated;
    }
    // A short page is the last: 9000 matches come as 4000, 4000 and 1000, while exactly 4000 need
    // a second, empty page to end the loop.
    if (static_cast<int64_t>(rows->size()) < kPageSize) return {};
  }
}

}  // namespace

Result<void> CascadeRecordDelete(App& app, const Record& deleted, const CollectionReferences& references) {
  std::vector<const std::pair<CollectionPtr, std::vector<std::string>>*> ordered;
  for (const auto& reference : references) ordered.push_back(&reference);
  // Ordering by name makes the sequence of updates, and the error met first, independent of how
  // the references were listed.
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first->name < b->first->name; });
  for (const auto* reference : ordered) {
    const CollectionPtr& collection = reference->first;
    if (collection->IsView()) continue;
    for (const auto& name : reference->second) {
      const auto* field = collection->fields.GetByName(name);
      if (field == nullptr) continue;
      if (auto cascaded = CascadeField(app, deleted, collection, *field); !cascaded) return cascaded;
    }
  }
  return {};
}

}  // namespace orvell
