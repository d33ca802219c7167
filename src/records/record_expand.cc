/*
 * Attaches related records to a batch of records by following dotted relation paths. ExpandRecords
 * normalizes the paths and gives them one by one to ExpandPath, which resolves the first segment
 * to a target collection, fetches the related records for the whole batch and calls itself on them
 * with the rest of the path. Only then are the fetched records attached to the batch, so they
 * already carry their own expansions. Back relations first store the ids they find on the records,
 * which lets forward and back relations share the same reading code.
 */
#include "dbutils/sql_helpers.h"
#include "records/record_expand.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text_quote.h"
#include "collections/fields/relation_field.h"
#include "dbutils/index.h"
#include "records/record_query.h"

namespace orvell {

namespace {

using collections::RelationField;


// What an expand head stands for: a relation from the current collection to
// `target`, holding one value or several.
struct Relation {
  CollectionPtr target;
  bool single = false;
};

// The collection and the field in it that point back to the current collection, as named by an
// expand head.
struct BackRelation {
  std::string collection;
  std::string field;
};

// Takes "comments_via_post" or "comments(post)" apart into collection comments and field post. The
// first group is greedy, so with several "_via_" the last one splits: "a_via_b_via_c" gives
// collection "a_via_b" and field "c". The patterns are static, so they are compiled once.
std::optional<BackRelation> ParseBackRelation(std::string_view head, bool& deprecated) {
  static const RE2 kVia(R"(^(\w+)_via_(\w+)$)");
  static const RE2 kOld(R"(^(\w+)\((\w+)\)$)");
  BackRelation back;
  deprecated = false;
  if (RE2::FullMatch(head, kVia, &back.collection, &back.field)) return back;
  if (head.find('(') != std::string_view::npos && RE2::FullMatch(head, kOld, &back.collection, &back.field)) {
    deprecated = true;
    return back;
  }
  return std::nullopt;
}

// Lists, for every record, the ids of the `back` rows that point to it (at
// most kMaxBackRelationIds), under the head as a custom value.
Result<void> LoadBackRelationIds(App& app, const std::vector<RecordPtr>& records, const CollectionPtr& back_collection,
                                 const RelationField& field, const std::string& head) {
  std::string column = dbutils::StripName(field.name());
  std::string condition;
  if (field.IsMultiple()) {
    // Ids are compared element by element. A value that is not a JSON array is wrapped into one,
    // so json_each gets an array in every case. The doubled braces are fmt escapes: the parameter
    // comes out as {:id}.
    condition = fmt::format(
        "EXISTS (SELECT 1 FROM json_each(CASE WHEN iif(json_valid([[{0}]]), json_type([[{0}]])='array', FALSE) "
        "THEN [[{0}]] ELSE json_array([[{0}]]) END) {{{{__je__}}}} WHERE [[__je__.value]] = {{:id}})",
        column);
  } else {
    condition = "[[" + column + "]] = {:id}";
  }
  // This runs one query per record, unlike the fetch of the related records, which is shared by
  // the batch.
  for (const auto& record : records) {
    auto ids = app.DB()
                   .Select({"[[id]]"})
                   .From(dbutils::StripName(back_collection->name))
                   .AndWhere(condition, {{"id", record->id()}})
                   .Limit(kMaxBackRelationIds)
                   .WithDefaultTimeout(app.QueryTimeout())
                   .WithFailedSql()
                   .Column();
    if (!ids) return Fail(ids.error());
    // ExpandPath later reads these ids with GetStringSlice(head), just as it reads a real relation
    // field.
    if (!ids->empty()) record->SetRaw(head, std::move(*ids));
  }
  return {};
}

// A relation field of the collection itself wins over the back relation forms. For a missing field
// or one of another type the cast gives null, and the head is then parsed as a back relation.
Result<Relation> ResolveHead(App& app, const std::vector<RecordPtr>& records, const CollectionPtr& collection,
                             const std::string& head) {
  if (const auto* field = dynamic_cast<const RelationField*>(collection->fields.GetByName(head))) {
    auto target = app.FindCachedCollectionByNameOrId(field->collection_id);
    if (!target) return Fail(fmt::format("couldn't find related collection {}", Quote(field->collection_id)));
    return Relation{*target, !field->IsMultiple()};
  }
  bool deprecated = false;
  auto back = ParseBackRelation(head, deprecated);
  if (!back) return Fail(fmt::format("couldn't find relation field {} in collection {}", Quote(head),
                                     Quote(collection->name)));
  auto back_collection = app.FindCachedCollectionByNameOrId(back->collection);
  if (!back_collection) return Fail(fmt::format("couldn't find back-related collection {}", Quote(back->collection)));
  const auto* field = dynamic_cast<const RelationField*>((*back_collection)->fields.GetByName(back->field));
  // The field must be a relation that targets this very collection; otherwise its ids would belong
  // to records of another one.
  if (field == nullptr || field->collection_id != collection->id()) {
    return Fail(fmt::format("couldn't find back-relation field {} in collection {}", Quote(back->field),
                            Quote((*back_collection)->name)));
  }
  if (auto loaded = LoadBackRelationIds(app, records, *back_collection, *field, head); !loaded) {
    return Fail(loaded.error());
  }
  // A back relation gives a single record only if the field holds one id and a unique index on
  // that column alone keeps two rows from sharing it. Otherwise the result is a list, even with
  // one match.
  bool unique = !field->IsMultiple() &&
                dbutils::FindSingleColumnUniqueIndex((*back_collection)->indexes, field->name()).has_value();
  return Relation{*back_collection, unique};
}

// Expands one path for records of a single collection, which is taken from the first record. An
// error in a deeper level returns before this level attaches its records, so a failed "author.org"
// adds no author either.
Result<void> ExpandPath(App& app, const std::vector<RecordPtr>& records, std::string_view path, int depth,
                        const ExpandFetchFunc& fetch) {
  // Too deep a path ends quietly, not as an error: depth starts at 1, so the seventh segment of a
  // path is dropped.
  if (path.empty() || records.empty() || depth > kMaxExpandDepth) return {};
  auto dot = path.find('.');
  std::string head(path.substr(0, dot));
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);

  const CollectionPtr& collection = records.front()->collection();
  auto relation = ResolveHead(app, records, collection, head);
  if (!relation) return Fail(relation.error());

  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& record : records) {
    // Ids shared by several records are requested once; ten posts by one author need one id.
    for (auto& id : record->GetStringSlice(head)) {
      if (seen.insert(id).second) ids.push_back(std::move(id));
    }
  }
  std::vector<RecordPtr> fetched;
  if (!ids.empty()) {
    auto loaded = fetch ? fetch(relation->target, ids) : FindRecordsByIds(app, relation->target, ids);
    if (!loaded) return Fail(loaded.error());
    fetched = std::move(*loaded);
  }
  if (!rest.empty() && !fetched.empty()) {
    if (auto nested = ExpandPath(app, fetched, rest, depth + 1, fetch); !nested) return nested;
  }

  std::unordered_map<std::string, RecordPtr> by_id;
  for (const auto& record : fetched) by_id.emplace(record->id(), record);
  for (const auto& record : records) {
    ExpandMap expand = record->Expand();
    std::vector<RecordPtr> matched;
    for (const auto& id : record->GetStringSlice(head)) {
      // The fetch may return fewer records than asked for, so ids without a record are skipped.
      // Records with the same id in their relation share one object.
      if (auto found = by_id.find(id); found != by_id.end()) matched.push_back(found->second);
    }
    // Without a match, an expansion set earlier under this head stays as it was.
    if (!matched.empty()) {
      if (auto old = expand.find(head); old != expand.end()) {
        std::vector<RecordPtr> old_records;
        if (const auto* one = std::get_if<RecordPtr>(&old->second)) {
          if (*one) old_records.push_back(*one);
        } else {
          old_records = std::get<std::vector<RecordPtr>>(old->second);
        }
        for (const auto& old_record : old_records) {
          for (const auto& fresh : matched) {
            // An earlier path may have expanded the same head. After "author.org", the path
            // "author.team" loads the author again with only the team, so the old author's org is
            // merged into the new object before that replaces the old one.
            if (fresh->id() == old_record->id() && fresh != old_record) fresh->MergeExpand(old_record->Expand());
          }
        }
      }
      if (relation->single) {
        expand[head] = matched.front();
      } else {
        expand[head] = std::move(matched);
      }
    }
    record->SetExpand(std::move(expand));
  }
  return {};
}

}  // namespace

std::vector<std::string> NormalizeExpands(const std::vector<std::string>& expands) {
  std::vector<std::string> cleaned;
  for (const auto& entry : expands) {
    std::string text;
    for (char c : entry) {
      if (c != ' ') text.push_back(c);
    }
    while (!text.empty() && text.front() == '.') text.erase(text.begin());
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty()) cleaned.push_back(std::move(text));
  }
  // Coverage is checked against the whole cleaned list, since the longer path may come later. The
  // character after the prefix must be a dot: "author.org" covers "author" but not "auth".
  std::vector<std::string> out;
  for (const auto& entry : cleaned) {
    bool covered = std::any_of(cleaned.begin(), cleaned.end(), [&](const std::string& other) {
      return other.size() > entry.size() && other.starts_with(entry) && other[entry.size()] == '.';
    });
    if (covered || std::find(out.begin(), out.end(), entry) != out.end()) continue;
    out.push_back(entry);
  }
  return out;
}

// An empty result means that no path failed. With no records the paths are not even looked at, so
// a wrong path goes unreported.
std::map<std::string, Error> ExpandRecords(App& app, const std::vector<RecordPtr>& records,
                                           const std::vector<std::string>& expands, const ExpandFetchFunc& fetch) {
  std::map<std::string, Error> failed;
  if (records.empty()) return failed;
  for (const auto& path : NormalizeExpands(expands)) {
    if (auto expanded = ExpandPath(app, records, path, 1, fetch); !expanded) failed.emplace(path, expanded.error());
  }
  return failed;
}

// The record must not be null, since expanding a path reads its collection.
std::map<std::string, Error> ExpandRecord(App& app, const RecordPtr& record, const std::vector<std::string>& expands,
                                          const ExpandFetchFunc& fetch) {
  return ExpandRecords(app, {record}, expands, fetch);
}

}  // namespace orvell
