/*
 * Fills a registry with one factory for each built-in field type, keyed by the type's own kType.
 */
#include "collections/fields/builtin_fields.h"

#include "collections/field_registry.h"
#include "collections/fields/autodate_field.h"
#include "collections/fields/bool_field.h"
#include "collections/fields/date_field.h"
#include "collections/fields/editor_field.h"
#include "collections/fields/email_field.h"
#include "collections/fields/file_field.h"
#include "collections/fields/geo_point_field.h"
#include "collections/fields/json_field.h"
#include "collections/fields/number_field.h"
#include "collections/fields/password_field.h"
#include "collections/fields/relation_field.h"
#include "collections/fields/select_field.h"
#include "collections/fields/text_field.h"
#include "collections/fields/url_field.h"

namespace orvell::collections {
namespace {

// T needs a static kType, a default constructor and Field as a public base, since the new object
// is handed out as a Field pointer. Add<BoolField>, for example, stores under "bool" a factory
// that makes a BoolField with default settings.
template <class T>
void Add(FieldRegistry& registry) {
  registry.Register(std::string(T::kType), [] { return std::make_unique<T>(); });
}

}  // namespace

// The order is free as long as no two types share a kType; a later one would replace the earlier.
void RegisterBuiltinFields(FieldRegistry& registry) {
  Add<AutodateField>(registry);
  Add<BoolField>(registry);
  Add<DateField>(registry);
  Add<EditorField>(registry);
  Add<EmailField>(registry);
  Add<FileField>(registry);
  Add<GeoPointField>(registry);
  Add<JsonField>(registry);
  Add<NumberField>(registry);
  Add<PasswordField>(registry);
  Add<RelationField>(registry);
  Add<SelectField>(registry);
  Add<TextField>(registry);
  Add<UrlField>(registry);
}

}  // namespace orvell::collections
