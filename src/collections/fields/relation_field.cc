/*
 * Implements a field that links a record to records of another collection by id. PrepareValue
 * turns incoming JSON into the form kept in the record and DriverValue turns that form into a
 * database value; both take their shape from IsMultiple(), as the column type does. ValidateValue
 * goes from cheap checks on the id list to two lookups: the target collection, then a count of the
 * matching rows. ValidateSettings guards the target collection itself, comparing it with the
 * stored schema before looking it up.
 */
#include "collections/fields/relation_field.h"

#include <boost/json.hpp>

#include "collections/collection.h"
#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"
#include "collections/schema_app.h"
#include "types/cast.h"

namespace orvell::collections {

using validation::FieldError;

// The default is the empty value of each form, an empty JSON array or an empty text, so NOT NULL
// holds for rows that never set the field. Raising max_select from 1 to 2 changes the column type.
std::string RelationField::ColumnType() const {
  return IsMultiple() ? "JSON DEFAULT '[]' NOT NULL" : "TEXT DEFAULT '' NOT NULL";
}

Result<FieldValue> RelationField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return field_helpers::ListValue(field_helpers::UniqueStrings(raw), IsMultiple());
}

Result<DbValue> RelationField::DriverValue(const RecordAccess& record) const {
  return field_helpers::ListDbValue(record.GetRaw(name()), IsMultiple());
}

validation::Check RelationField::ValidateValue(const Context& context, SchemaApp& app,
                                               const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  // Both forms are accepted whatever IsMultiple() says, since UniqueStrings turns either into a
  // list. Any other type held by the record is refused here.
  if (!std::holds_alternative<std::string>(raw) && !std::holds_alternative<std::vector<std::string>>(raw))
    return UnsupportedValueType();
  std::vector<std::string> ids = field_helpers::UniqueStrings(raw);
  // An empty optional relation passes at once, so min_select only applies when something is
  // selected: with min_select 2, no ids is valid but one id is not.
  if (ids.empty()) return required ? validation::RequiredList(0) : std::nullopt;
  if (min_select > 0 && static_cast<int64_t>(ids.size()) < min_select)
    return FieldError{"validation_not_enough_values", "Select at least {{.minSelect}}", {{"minSelect", min_select}}};
  int64_t limit = max_select <= 0 ? 1 : max_select;
  if (static_cast<int64_t>(ids.size()) > limit)
    return FieldError{"validation_too_many_values", "Select no more than {{.maxSelect}}", {{"maxSelect", limit}}};

  auto target = app.FindCachedCollectionByNameOrId(collection_id);
  if (!target || !*target)
    return FieldError{"validation_missing_rel_collection", "Relation connection is missing or cannot be accessed", {}};
  // One named parameter per id keeps the ids out of the SQL text. Two ids "a" and "b" give
  // "{:id0}, {:id1}" with id0 = "a" and id1 = "b".
  std::string placeholders;
  Params params;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string param = "id" + std::to_string(i);
    placeholders += (i ? ", {:" : "{:") + param + "}";
    params.push_back({param, ids[i]});
  }
  auto count = app.DB()
                   .Select({"count(*)"})
                   .From((*target)->name)
                   .AndWhere("[[id]] IN (" + placeholders + ")", std::move(params))
                   .WithContext(context)
                   .Column();
  // The row count equals the number of ids only if each exists and none is listed twice, which is
  // why the list was made unique first. Three ids with two existing rows give 2 against 3 and
  // fail. A failed query is reported the same way as a missing record.
  if (!count || count->empty() || ToNumber(std::string_view(count->front())) != static_cast<double>(ids.size()))
    return FieldError{"validation_missing_rel_records", "Failed to find all relation records with the provided ids",
                      {}};
  return std::nullopt;
}

validation::Errors RelationField::ValidateSettings(const Context&, SchemaApp& app, const Collection& collection) const {
  validation::Errors errors = ValidateCommonSettings();
  if (auto check = validation::Required(std::string_view(collection_id))) {
    errors.Set("collectionId", *check);
  } else {
    // A new collection has no stored version to compare with. The old field is matched by field
    // id, so renaming it doesn't get around the rule; a field just added, or one that had another
    // type, gives a null pointer and is free to choose its target.
    if (!collection.IsNew()) {
      auto stored = app.FindCachedCollectionByNameOrId(collection.id());
      if (stored && *stored) {
        const auto* old = dynamic_cast<const RelationField*>((*stored)->fields.GetById(id()));
        if (old && old->collection_id != collection_id)
          errors.Set("collectionId", FieldError{"validation_field_relation_change",
                                                "The relation collection cannot be changed.", {}});
      }
    }
    // Keeps an error about a changed target from being overwritten by the lookup errors below.
    if (!errors.Find("collectionId")) {
      auto target = app.FindCachedCollectionByNameOrId(collection_id);
      // The lookup also accepts a name, so the ids are compared to make sure that the setting
      // holds the collection's id.
      if (!target || !*target || (*target)->id() != collection_id) {
        errors.Set("collectionId", FieldError{"validation_field_relation_missing_collection",
                                              "The relation collection doesn't exist.", {}});
      } else if (!collection.IsView() && (*target)->IsView()) {
        errors.Set("collectionId",
                   FieldError{"validation_relation_field_non_view_base_collection",
                              "Only view collections are allowed to have relations to other views.", {}});
      }
    }
  }
  if (auto check = validation::Min(static_cast<double>(min_select), 0)) errors.Set("minSelect", *check);
  // With a minimum set, the maximum must be given explicitly: min 2 with max 0 is reported as
  // missing, and min 3 with max 2 as too small. Without a minimum, only a negative maximum is
  // refused.
  if (min_select > 0 && max_select == 0) errors.Set("maxSelect", *validation::Required(0.0));
  else if (max_select != 0 && min_select > 0 && max_select < min_select)
    errors.Set("maxSelect", *validation::Min(static_cast<double>(max_select), static_cast<double>(min_select)));
  else if (max_select < 0)
    errors.Set("maxSelect", *validation::Min(static_cast<double>(max_select), 0));
  return errors;
}

void RelationField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["collectionId"] = collection_id;
  out["cascadeDelete"] = cascade_delete;
  out["minSelect"] = min_select;
  out["maxSelect"] = max_select;
  out["required"] = required;
}

Result<void> RelationField::ReadSettings(const boost::json::object& in) {
  // The reads are arguments, so they have all run before All picks the first failure. Members that
  // read well are already assigned when another one fails.
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "collectionId", collection_id),
                          settings_io::Read(in, "cascadeDelete", cascade_delete),
                          settings_io::Read(in, "minSelect", min_select),
                          settings_io::Read(in, "maxSelect", max_select), settings_io::Read(in, "required", required));
}

Field::Setter RelationField::FindSetter(std::string_view key) const {
  return field_helpers::ListSetter(key, name(), IsMultiple());
}

}  // namespace orvell::collections
