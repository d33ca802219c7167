/*
 * Checks how fields validate their own settings, apart from any record value. The table test
 * builds one field per row, runs ValidateSettings on it and compares the flattened error codes
 * with the row's whole map, so an unexpected extra error fails a row just as a missing one does.
 * The fixture puts a base and a view collection into the app's cache first, because the relation
 * cases name their targets by id. The remaining tests run the same check over the default fields
 * of new collections and over a collection marked as stored, where some settings may no longer
 * change.
 */
#include <functional>
#include <map>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collections/fields/autodate_field.h"
#include "collections/fields/bool_field.h"
#include "collections/fields/date_field.h"
#include "collections/fields/editor_field.h"
#include "collections/fields/email_field.h"
#include "collections/fields/json_field.h"
#include "collections/fields/number_field.h"
#include "collections/fields/password_field.h"
#include "collections/fields/relation_field.h"
#include "collections/fields/select_field.h"
#include "collections/fields/text_field.h"
#include "collections/fields/url_field.h"
#include "test_app.h"

namespace orvell::collections {
namespace {

using test_support::TempDir;
using test_support::TestSchemaApp;

// One row of the table. It holds a factory instead of a finished field, so each field is built
// inside the loop, just before its check.
struct SettingsCase {
  const char* label;
  std::function<std::unique_ptr<Field>()> make;
  // Expected error codes by setting key ("key.0" for a nested entry); empty
  // when the settings are valid.
  std::map<std::string, std::string> errors;
};

// Builds a factory for a field of type T. The caller's lambda takes auto&, and the
// std::function<void(T&)> parameter fixes that to T, which is how a row can reach members such as
// pattern or max_size that the base Field pointer does not offer.
template <class T>
std::function<std::unique_ptr<Field>()> Make(std::function<void(T&)> configure = nullptr) {
  return [configure] {
    auto field = std::make_unique<T>();
    field->set_id("f1");
    field->set_name("f");
    // Runs after the default id and name are set, so a row can override them, as the missing id
    // and name case does. A row without a lambda leaves configure empty, and calling an empty
    // std::function would throw.
    if (configure) configure(*field);
    return std::unique_ptr<Field>(std::move(field));
  };
}

// Flattens the error object to one level so that it can be compared with a plain map. An error
// {"onlyDomains": {"1": {"code": "x"}}} becomes "onlyDomains.1" -> "x", while {"name": {"code":
// "x"}} becomes "name" -> "x".
std::map<std::string, std::string> Codes(const validation::Errors& errors) {
  std::map<std::string, std::string> codes;
  auto json = errors.ToJson();
  for (const auto& entry : json) {
    const auto& value = entry.value().as_object();
    // The presence of "code" marks an error on the setting itself; without it the object is taken
    // as a set of errors by entry index. Only one level of nesting is handled: at("code") throws
    // if a nested entry has no code.
    if (const auto* code = value.if_contains("code")) {
      codes[std::string(entry.key())] = std::string(code->as_string());
      continue;
    }
    for (const auto& nested : value)
      codes[std::string(entry.key()) + "." + std::string(nested.key())] =
          std::string(nested.value().as_object().at("code").as_string());
  }
  return codes;
}

class FieldSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = NewBaseCollection("users");
    view_ = NewViewCollection("stats");
    app_.Cache(users_);
    app_.Cache(view_);
  }

  std::map<std::string, std::string> Check(const Field& field, const Collection& collection) {
    return Codes(field.ValidateSettings(Context(), app_, collection));
  }

  // The order of these members matters. They are initialised from top to bottom, so dir_ exists
  // when app_ is built from it, and they are destroyed in reverse, so app_ goes before its
  // directory.
  TempDir dir_;
  TestSchemaApp app_{dir_};
  Collection users_;
  Collection view_;
};

TEST_F(FieldSettingsTest, SettingsTable) {
  // These ids come from new collections, not from users_ and view_. The relation cases therefore
  // also depend on a collection name giving the same id each time; otherwise the lookup would end
  // in the missing collection error.
  const std::string users_id = NewBaseCollection("users").id();
  const std::string view_id = NewViewCollection("stats").id();
  const SettingsCase cases[] = {
      {"plain text", Make<TextField>(), {}},
      {"reserved name", Make<TextField>([](auto& f) { f.set_name("expand"); }), {{"name", "validation_not_in_invalid"}}},
      {"name with _via_", Make<TextField>([](auto& f) { f.set_name("a_VIA_b"); }), {{"name", "validation_found_via"}}},
      {"name not a word", Make<TextField>([](auto& f) { f.set_name("a-b"); }), {{"name", "validation_match_invalid"}}},
      {"missing id and name", Make<BoolField>([](auto& f) {
         f.set_id("");
         f.set_name("");
       }),
       {{"id", "validation_required"}, {"name", "validation_required"}}},
      {"long help", Make<BoolField>([](auto& f) { f.set_help(std::string(301, 'h')); }),
       {{"help", "validation_length_too_long"}}},
      {"primary key name", Make<TextField>([](auto& f) {
         // Required and a pattern are set so that the name "f" is the only thing left to object to
         // for a primary key.
         f.primary_key = true;
         f.required = true;
         f.pattern = "^[a-z]+$";
       }),
       {{"name", "validation_in_invalid"}}},
      {"primary key needs required and no hiding", Make<TextField>([](auto& f) {
         // The reverse of the row above: the name is accepted, but the field is hidden and not
         // required, and both errors must be reported together.
         f.set_name("id");
         f.primary_key = true;
         f.set_hidden(true);
         f.pattern = "^[a-z]+$";
       }),
       {{"hidden", "validation_empty"}, {"required", "validation_required"}}},
      {"text max below min", Make<TextField>([](auto& f) {
         f.min = 10;
         f.max = 5;
       }),
       {{"max", "validation_min_greater_equal_than_required"}}},
      {"text bad pattern", Make<TextField>([](auto& f) { f.pattern = "("; }), {{"pattern", "validation_invalid_regex"}}},
      {"autogenerate too long for max", Make<TextField>([](auto& f) {
         // The pattern yields five letters, which can never fit a maximum of 3, so the error lands
         // on the generating pattern and not on max.
         f.max = 3;
         f.autogenerate_pattern = "[a-z]{5}";
       }),
       {{"autogeneratePattern", "validation_invalid_autogenerate_pattern_value"}}},
      {"autogenerate unsupported", Make<TextField>([](auto& f) { f.autogenerate_pattern = "a\\bb"; }),
       {{"autogeneratePattern", "validation_invalid_autogenerate_pattern"}}},

      {"number max below min", Make<NumberField>([](auto& f) {
         f.min = 5;
         f.max = 3;
       }),
       {{"max", "validation_min_number_constraint"}}},
      {"number open bounds", Make<NumberField>([](auto& f) { f.min = 5; }), {}},

      {"email both domain lists", Make<EmailField>([](auto& f) {
         // Filling both lists is a conflict, and it is reported on each of them.
         f.only_domains = {"a.com"};
         f.except_domains = {"b.com"};
       }),
       {{"onlyDomains", "validation_empty"}, {"exceptDomains", "validation_empty"}}},
      {"url bad domain", Make<UrlField>([](auto& f) { f.only_domains = {"ok.com", "not a domain"}; }),
       {{"onlyDomains.1", "validation_match_invalid"}}},

      {"editor negative size", Make<EditorField>([](auto& f) { f.max_size = -1; }),
       {{"maxSize", "validation_min_greater_equal_than_required"}}},
      {"json size above 2^53-1", Make<JsonField>([](auto& f) { f.max_size = 9007199254740992; }),
       {{"maxSize", "validation_max_less_equal_than_required"}}},

      {"date max before min", Make<DateField>([](auto& f) {
         f.min = DateTime::FromUnix(2000);
         f.max = DateTime::FromUnix(1000);
       }),
       {{"max", "validation_date_out_of_range"}}},

      {"autodate neither", Make<AutodateField>(), {{"onCreate", "validation_required"}}},
      {"autodate on update", Make<AutodateField>([](auto& f) { f.on_update = true; }), {}},

      {"select no values", Make<SelectField>(), {{"values", "validation_required"}}},
      {"select max above values", Make<SelectField>([](auto& f) {
         // Three selections out of two possible values can't be met, so the number of values caps
         // max_select.
         f.values = {"a", "b"};
         f.max_select = 3;
       }),
       {{"maxSelect", "validation_max_less_equal_than_required"}}},

      {"relation without collection", Make<RelationField>(), {{"collectionId", "validation_required"}}},
      {"relation unknown collection", Make<RelationField>([](auto& f) { f.collection_id = "nope"; }),
       {{"collectionId", "validation_field_relation_missing_collection"}}},
      {"relation by name", Make<RelationField>([](auto& f) { f.collection_id = "users"; }),
       {{"collectionId", "validation_field_relation_missing_collection"}}},
      {"relation to view", Make<RelationField>([&](auto& f) { f.collection_id = view_id; }),
       {{"collectionId", "validation_relation_field_non_view_base_collection"}}},
      {"relation min without max", Make<RelationField>([&](auto& f) {
         // A minimum of 2 with max_select left at its default asks for an explicit maximum, hence
         // "required" here and not the comparison error of the next row.
         f.collection_id = users_id;
         f.min_select = 2;
       }),
       {{"maxSelect", "validation_required"}}},
      {"relation max below min", Make<RelationField>([&](auto& f) {
         f.collection_id = users_id;
         f.min_select = 3;
         f.max_select = 2;
       }),
       {{"maxSelect", "validation_min_greater_equal_than_required"}}},
      {"relation valid", Make<RelationField>([&](auto& f) { f.collection_id = users_id; }), {}},

      {"password bounds", Make<PasswordField>([](auto& f) {
         // Three unrelated mistakes in one field show that checking goes on after the first error.
         // Here min breaks its upper limit and cost its lower one.
         f.min = 72;
         f.cost = 3;
         f.pattern = "(";
       }),
       {{"min", "validation_max_less_equal_than_required"},
        {"cost", "validation_min_greater_equal_than_required"},
        {"pattern", "validation_invalid_regex"}}},
      {"password max below min", Make<PasswordField>([](auto& f) {
         f.min = 10;
         f.max = 8;
       }),
       {{"max", "validation_min_greater_equal_than_required"}}},
      {"password defaults", Make<PasswordField>(), {}},
  };
  // The owner of the fields is a base collection. This matters for the relation to a view, which
  // is refused for this owner and accepted for the view owner after the loop.
  Collection posts = NewBaseCollection("posts");
  for (const auto& c : cases) {
    auto field = c.make();
    EXPECT_EQ(Check(*field, posts), c.errors) << c.label;
  }
  // A view collection may point to another view.
  auto to_view = Make<RelationField>([&](auto& f) { f.collection_id = view_id; })();
  EXPECT_EQ(Check(*to_view, NewViewCollection("other")), (std::map<std::string, std::string>{}));
}

TEST_F(FieldSettingsTest, DefaultFieldsPassTheirOwnChecks) {
  // Each field is checked against the collection that created it, since ValidateSettings also
  // takes the owner into account. The auth and the base collection are both covered.
  for (const Collection& collection : {NewAuthCollection("members"), NewBaseCollection("posts")}) {
    for (const auto& field : collection.fields)
      EXPECT_EQ(Check(*field, collection), (std::map<std::string, std::string>{})) << field->name();
  }
}

TEST_F(FieldSettingsTest, StoredSettingsCannotChange) {
  Collection posts = NewBaseCollection("posts");
  auto autodate = std::make_unique<AutodateField>();
  autodate->set_name("created");
  autodate->set_id("auto1");
  autodate->on_create = true;
  auto relation = std::make_unique<RelationField>();
  relation->set_name("author");
  relation->set_id("rel1");
  relation->collection_id = users_.id();
  // Ownership moves into the collection here, which leaves the local pointers empty. From now on
  // the fields have to be fetched by id.
  posts.fields.Add(std::move(autodate));
  posts.fields.Add(std::move(relation));
  // Marking the collection as not new and caching it before any edit gives the checks below a
  // stored version to compare with.
  posts.MarkAsNotNew();
  app_.Cache(posts);

  Collection changed = posts;
  auto* changed_autodate = dynamic_cast<AutodateField*>(changed.fields.GetById("auto1"));
  changed_autodate->on_update = true;
  // on_create is still true, so the field would be valid on its own; the error comes purely from
  // on_update differing from the stored setting.
  EXPECT_EQ(Check(*changed_autodate, changed),
            (std::map<std::string, std::string>{{"onUpdate", "validation_values_mismatch"}}));

  auto* changed_relation = dynamic_cast<RelationField*>(changed.fields.GetById("rel1"));
  // The new target is also a view, which a base collection may not point to. The expected map has
  // just the change error, so that one takes precedence over the view error.
  changed_relation->collection_id = view_.id();
  EXPECT_EQ(Check(*changed_relation, changed),
            (std::map<std::string, std::string>{{"collectionId", "validation_field_relation_change"}}));
  // The unchanged field must still pass. This also shows that editing the copy did not reach the
  // fields of posts.
  EXPECT_EQ(Check(*posts.fields.GetById("rel1"), posts), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace orvell::collections
