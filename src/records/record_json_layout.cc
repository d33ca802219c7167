/*
 * Builds, once per collection, the name-sorted list of members its record JSON is written with,
 * and hands it out only while it still matches. A lookup takes the layout kept on the collection,
 * or builds and stores one, then compares it with the current fields. A null result is a normal
 * answer: the caller has to write that record without a layout.
 */
#include "records/record_json_layout.h"

#include <algorithm>

#include "types/json_response_text.h"

namespace orvell {
namespace {

std::unique_ptr<const RecordJsonLayout> MakeLayout(const collections::Collection& collection) {
  auto layout = std::make_unique<RecordJsonLayout>();
  bool is_auth = collection.IsAuth();
  layout->is_auth = is_auth;
  const auto& fields = collection.fields;
  layout->field_names.reserve(fields.size());
  layout->entries.reserve(fields.size() + 3);
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].name();
    layout->field_names.push_back(name);
    RecordJsonLayout::Entry entry;
    entry.field = static_cast<uint32_t>(i);
    entry.auth_secret = is_auth && (name == "password" || name == "tokenKey");
    entry.email = is_auth && name == "email";
    entry.name = name;
    layout->entries.push_back(std::move(entry));
  }
  using Kind = RecordJsonLayout::Kind;
  for (auto [kind, name] : {std::pair{Kind::kCollectionId, "collectionId"}, std::pair{Kind::kCollectionName, "collectionName"},
                            std::pair{Kind::kExpand, "expand"}}) {
    RecordJsonLayout::Entry entry;
    entry.kind = kind;
    entry.name = name;
    layout->entries.push_back(std::move(entry));
  }
  // Sorting moves entries away from field order, so each keeps its index in `field`: fields id,
  // title, body give body (2), collectionId, collectionName, expand, id (0), title (1).
  std::sort(layout->entries.begin(), layout->entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  // Equal names are neighbours after the sort, so comparing each entry with the next finds every
  // clash. An auth collection's flags don't matter here.
  for (size_t i = 0; i + 1 < layout->entries.size(); ++i) {
    if (layout->entries[i].name == layout->entries[i + 1].name) layout->usable = false;
  }
  for (auto& entry : layout->entries) AppendJsonMemberName(entry.quoted, entry.name, true);
  return layout;
}

}  // namespace

// Compares names position by position, since entries refer to fields by index: swapping two fields
// makes the layout unfit even though the names are the same.
bool RecordJsonLayout::Fits(const collections::Collection& collection) const {
  const auto& fields = collection.fields;
  if (fields.size() != field_names.size() || collection.IsAuth() != is_auth) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name() != field_names[i]) return false;
  }
  return true;
}

const RecordJsonLayout* RecordJsonLayoutOf(const collections::Collection& collection) {
  const auto* kept = static_cast<const RecordJsonLayout*>(collection.record_json_layout.Get());
  if (kept == nullptr) {
    kept = static_cast<const RecordJsonLayout*>(collection.record_json_layout.Keep(MakeLayout(collection)));
  }
  return kept->usable && kept->Fits(collection) ? kept : nullptr;
}

}  // namespace orvell
