#include "views/view_file_record.h"

#include <string>

#include "core/view_fields.h"
#include "db/notation.h"
#include "tools/names.h"

namespace orvell {
namespace {

// How many views may stand between the requested view and the collection
// that stores the file (the requested view counts as the first).
constexpr int kMaxViewDepth = 5;

struct FileSource {
  CollectionPtr collection;
  std::string field_name;
  bool multiple = false;
};

// Follows the view field `field_name` of `view` through views of views to
// the field of a stored collection.
Result<FileSource> FindFileSource(App& app, CollectionPtr view, std::string field_name) {
  for (int depth = 1;; ++depth) {
    if (depth > kMaxViewDepth) return Fail("reached the max recursion level of view collection file field queries");
    auto mapped = ParseViewQueryToFields(app, view->view_query);
    if (!mapped) return Fail(mapped.error());
    const ViewQueryField* found = nullptr;
    for (const auto& [alias, item] : *mapped) {
      if (item.field != nullptr && item.field->name() == field_name && item.collection != nullptr &&
          item.original != nullptr) {
        found = &item;
        break;
      }
    }
    if (found == nullptr) return Fail("no query file field found");
    if (!found->collection->IsView()) {
      return FileSource{found->collection, found->original->name(), found->original->IsMultiple()};
    }
    view = found->collection;
    field_name = found->original->name();
  }
}

}  // namespace

Result<RecordPtr> FindRecordByViewFile(App& app, const CollectionRef& view, std::string_view file_field,
                                       std::string_view filename) {
  auto collection = view.Resolve(app);
  if (!collection) return Fail(collection.error());
  if (!(*collection)->IsView()) return Fail("not a view collection");

  auto source = FindFileSource(app, *collection, std::string(file_field));
  if (!source) return Fail(source.error());

  std::string table = QuoteSimpleName(source->collection->name);
  std::string column = table + "." + QuoteSimpleName(Columnify(source->field_name));
  SelectQuery query = RecordQuery(app, *source->collection);
  if (!source->multiple) {
    query.AndWhere(column + " = {:filename}", {{"filename", DbValue(std::string(filename))}});
  } else {
    // A multi-file column holds a JSON array; a stray plain value counts as
    // a one-element list.
    query.FromSql("json_each(CASE WHEN json_valid(" + column + ") AND json_type(" + column + ") = 'array' THEN " +
                  column + " ELSE json_array(" + column + ") END) AS {{_je_file}}");
    query.AndWhere("[[_je_file.value]] = {:filename}", {{"filename", DbValue(std::string(filename))}});
  }
  return ScanRecord(source->collection, std::move(query).Limit(1).Build());
}

}  // namespace orvell
