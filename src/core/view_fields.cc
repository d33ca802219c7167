/*
 * Works out which fields a view collection gets from its SELECT. ParseViewQueryToFields reads the
 * query text and maps each column alias to a field, while ViewQueryTableInfo has the database list
 * the real columns by creating the view for a moment. CreateViewFields joins the two by column
 * name: the database decides which columns exist and in what order, the text decides what type
 * they have.
 */
#include "core/view_fields.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "collections/fields/bool_field.h"
#include "collections/fields/json_field.h"
#include "collections/fields/number_field.h"
#include "collections/fields/relation_field.h"
#include "collections/fields/text_field.h"
#include "core/app_transaction.h"
#include "core/view_query_parser.h"
#include "core/views.h"
#include "db/persistence.h"
#include "security/crypto.h"
#include "tools/join_errors.h"
#include "types/json_text.h"

namespace orvell {
namespace {

using collections::Collection;
using collections::Field;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
  // values, which bytes outside ASCII can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::unique_ptr<Field> NumberField(std::string_view name, bool only_int) {
  auto field = std::make_unique<collections::NumberField>();
  field->set_name(std::string(name));
  field->only_int = only_int;
  return field;
}

std::unique_ptr<Field> TextField(std::string_view name) {
  auto field = std::make_unique<collections::TextField>();
  field->set_name(std::string(name));
  return field;
}

std::unique_ptr<Field> BoolField(std::string_view name) {
  auto field = std::make_unique<collections::BoolField>();
  field->set_name(std::string(name));
  return field;
}

// The field of an aggregate or cast column, when the expression is one.
std::unique_ptr<Field> ExpressionField(const ViewIdentifier& column) {
  // The type is taken from the last "as", just before the closing parenthesis, so cast(cast(a as
  // text) as int) gives "int". The "s" flag lets the expression span several lines.
  static const RE2 kCast(R"((?is)^cast\s*\(.*\s+as\s+(\w+)\s*\)$)");
  std::string original = Lower(column.original);
  // Only the start is compared, so count(a) + 1 is a whole number too. SQLite's total() returns a
  // floating-point value, hence the field without only_int on the next line.
  if (original.starts_with("count(")) return NumberField(column.alias, true);
  if (original.starts_with("total(")) return NumberField(column.alias, false);
  std::string type;
  if (!RE2::FullMatch(original, kCast, &type)) return nullptr;
  if (type == "int" || type == "integer") return NumberField(column.alias, true);
  if (type == "real" || type == "numeric" || type == "decimal") return NumberField(column.alias, false);
  if (type == "text") return TextField(column.alias);
  if (type == "bool" || type == "boolean") return BoolField(column.alias);
  // A cast to some other type, such as blob, isn't an error: the caller goes on to treat the text
  // as a column reference, finds no such field and uses the fallback.
  return nullptr;
}

// The collections named by the tables of the query, by table alias.
Result<std::map<std::string, CollectionPtr>> FindCollectionsByIdentifiers(
    App& app, const std::vector<ViewIdentifier>& tables) {
  std::map<std::string, CollectionPtr> by_alias;
  std::vector<std::string> names;
  for (const auto& table : tables) {
    if (table.alias.find('(') == std::string::npos) names.push_back(table.original);
  }
  // Without names there is nothing to look up, and going on would build an IN list with nothing in
  // it.
  if (names.empty()) return by_alias;

  std::string in;
  Params params;
  // Names are bound as parameters and never pasted into the SQL: two tables give "{:n0}, {:n1}"
  // with two values.
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string key = "n" + std::to_string(i);
    in += (i ? ", {:" : "{:") + key + "}";
    params.push_back({key, DbValue(names[i])});
  }
  std::vector<CollectionPtr> found;
  auto scanned = ModelQuery(app, Collection())
                     .AndWhere("[[name]] IN (" + in + ")", std::move(params))
                     .Each([&](const RowView& row) -> Result<void> {
                       auto collection = std::make_shared<Collection>();
                       if (auto read = ScanModel(*collection, row); !read) return read;
                       found.push_back(std::move(collection));
                       return {};
                     });
  if (!scanned) return Fail(scanned.error());
  // Goes through the tables again because a collection joined to itself has two aliases, and both
  // must lead to it. A table that isn't a collection gets no entry.
  for (const auto& table : tables) {
    auto match = std::find_if(found.begin(), found.end(),
                              [&](const CollectionPtr& collection) { return collection->name == table.original; });
    if (match != found.end()) by_alias[table.alias] = *match;
  }
  return by_alias;
}

// Ignores case, as SQL does for column names. The returned pointer belongs to `collection` and is
// valid only as long as that field stays in it.
Field* FindFieldFold(const Collection& collection, std::string_view name) {
  std::string lower = Lower(name);
  for (const auto& field : collection.fields) {
    if (Lower(field->name()) == lower) return field.get();
  }
  return nullptr;
}

// The id or fallback field for a column that maps to nothing known.
std::unique_ptr<Field> UnknownColumnField(std::string_view alias) {
  return alias == "id" ? NewViewIdField() : NewViewFallbackField(alias);
}

}  // namespace

std::unique_ptr<Field> NewViewIdField() {
  auto field = std::make_unique<collections::TextField>();
  field->set_name("id");
  field->set_system(true);
  field->required = true;
  field->primary_key = true;
  field->pattern = std::string(collections::TextField::kDefaultIdPattern);
  return field;
}

// JSON is the fallback because the column's type is unknown and JSON can hold text, numbers and
// booleans alike.
std::unique_ptr<Field> NewViewFallbackField(std::string_view name) {
  auto field = std::make_unique<collections::JsonField>();
  field->set_name(std::string(name));
  field->max_size = 1;
  return field;
}

Result<std::map<std::string, ViewQueryField>> ParseViewQueryToFields(App& app, std::string_view query) {
  auto parsed = ParseViewQuery(query);
  if (!parsed) return Fail(parsed.error());
  auto collections = FindCollectionsByIdentifiers(app, parsed->tables);
  if (!collections) return Fail(collections.error());
  // The first table is the main one, where column names without a table are looked up. With no
  // tables the alias stays empty and finds no collection.
  std::string main_alias = parsed->tables.empty() ? std::string() : parsed->tables.front().alias;
  auto collection_of = [&](const std::string& alias) -> CollectionPtr {
    auto found = collections->find(alias);
    return found == collections->end() ? nullptr : found->second;
  };

  std::map<std::string, ViewQueryField> result;
  for (const auto& column : parsed->columns) {
    ViewQueryField mapped;
    // Comes first so that "id" becomes the primary key whatever expression produces it, for
    // example `(ROW_NUMBER() OVER()) as id`.
    if (column.alias == "id") {
      mapped.field = NewViewIdField();
      result[column.alias] = std::move(mapped);
      continue;
    }
    if (auto field = ExpressionField(column)) {
      mapped.field = std::move(field);
      result[column.alias] = std::move(mapped);
      continue;
    }

    // A reference to a field: "table.field" or a field of the main table.
    std::vector<std::string> parts;
    // Splits at the dots: "p.title" gives "p" and "title", and "title" gives one part. The loop
    // ends after adding the piece that has no dot behind it.
    for (std::size_t from = 0;;) {
      std::size_t dot = column.original.find('.', from);
      parts.push_back(column.original.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    CollectionPtr collection = parts.size() == 2 ? collection_of(parts[0]) : collection_of(main_alias);
    std::string field_name = parts.size() == 2 ? parts[1] : parts[0];

    if (collection == nullptr) {
      mapped.field = UnknownColumnField(column.alias);
      result[column.alias] = std::move(mapped);
      continue;
    }
    // A star stands for several columns, while the result holds one field per alias. For a table
    // that isn't a collection, the branch above has already chosen a field.
    if (field_name == "*") return Fail("dynamic column names are not supported");

    mapped.collection = collection;
    const Field* source = FindFieldFold(*collection, field_name);
    if (source == nullptr) {
      mapped.field = UnknownColumnField(column.alias);
    } else if (Lower(field_name) == "id") {
      // Another record's id under a different alias becomes a single relation to its collection:
      // `p.id as post` gives a relation named "post". An alias of "id" never gets here.
      auto relation = std::make_unique<collections::RelationField>();
      relation->set_name(column.alias);
      relation->collection_id = collection->id();
      relation->max_select = 1;
      mapped.field = std::move(relation);
    } else {
      // The field as stored now, not as the first lookup saw it.
      auto fresh = app.FindCollectionByNameOrId(collection->id());
      if (!fresh) return Fail(fresh.error());
      // Searches by id, so a field renamed since the first lookup is still found.
      const Field* stored = (*fresh)->fields.GetById(source->id());
      if (stored == nullptr) {
        return Fail(fmt::format("missing expected field {} ({}) in collection {}",
                                WriteJson(boost::json::string(field_name)),
                                WriteJson(boost::json::string(source->id())),
                                WriteJson(boost::json::string(collection->name))));
      }
      auto copy = stored->Clone();
      // Without a fresh id, selecting one field under two aliases would give two fields that share
      // an id.
      copy->set_id("_clone_" + security::RandomString(4));
      copy->set_name(column.alias);
      mapped.field = std::move(copy);
      // Keeps the source field with the id and name that the copy has just lost, so the column can
      // be traced back to it.
      mapped.original = source->Clone();
    }
    // The alias is the key, so of two columns with the same alias the later one stays.
    result[column.alias] = std::move(mapped);
  }
  return result;
}

// Asks the database instead of the parser for the columns. The view has a random name and exists
// only within this transaction, which creates it, reads its columns and drops it again.
Result<std::vector<TableInfoRow>> ViewQueryTableInfo(App& app, std::string_view query) {
  std::vector<TableInfoRow> info;
  auto done = RunInAppTransaction(app, [&](App& tx) -> Result<void> {
    std::string temp_name = "_temp_" + security::RandomString(6);
    if (auto saved = SaveView(tx, temp_name, query); !saved) return saved;
    std::vector<Error> errors;
    // Reads through `tx`, since a view that isn't committed yet can't be seen from other
    // connections.
    auto read = TableInfo(tx.ConcurrentDB(), temp_name);
    if (read) info = std::move(*read);
    else errors.push_back(read.error());
    // The drop is tried even after a failed read. Either error fails the transaction, and when
    // both occur they are reported together.
    if (auto dropped = DeleteView(tx, temp_name); !dropped) errors.push_back(dropped.error());
    if (auto joined = JoinErrors(errors)) return Fail(*joined);
    return {};
  });
  if (!done) return Fail(done.error());
  return info;
}

// The text is parsed first, so a query the parser refuses never becomes a temporary view.
Result<collections::FieldsList> CreateViewFields(App& app, std::string_view query) {
  auto mapped = ParseViewQueryToFields(app, query);
  if (!mapped) return Fail(mapped.error());
  auto columns = ViewQueryTableInfo(app, query);
  if (!columns) return Fail(columns.error());

  collections::FieldsList fields;
  bool has_id = false;
  for (const auto& column : *columns) {
    if (column.name == "id") has_id = true;
    auto found = mapped->find(column.name);
    // A column the parser didn't list under this exact name still gets a field, through the
    // fallback below.
    if (found != mapped->end() && found->second.field != nullptr) {
      fields.Add(found->second.field->Clone());
    } else {
      fields.Add(UnknownColumnField(column.name));
    }
  }
  // Tested on the columns the database reported, with exact case, so a column called "ID" doesn't
  // count.
  if (!has_id) {
    return Fail("missing required id column (you can use `(ROW_NUMBER() OVER()) as id` if you don't have one)");
  }
  return fields;
}

}  // namespace orvell
