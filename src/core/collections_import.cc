#include "core/collections_import.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/text_quote.h"
#include "core/app_transaction.h"
#include "core/collection_validator.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "validation/errors.h"

namespace orvell {
namespace {

namespace json = boost::json;
using collections::Collection;

// JSON text indented by two spaces per level, members on lines of their own.
void AppendIndented(std::string& out, const json::value& value, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  if (const auto* object = value.if_object(); object != nullptr && !object->empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : *object) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      out += json::serialize(json::string(key));
      out += ": ";
      AppendIndented(out, member, depth + 1);
    }
    newline(depth);
    out += '}';
    return;
  }
  if (const auto* array = value.if_array(); array != nullptr && !array->empty()) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out += ',';
      newline(depth + 1);
      AppendIndented(out, (*array)[i], depth + 1);
    }
    newline(depth);
    out += ']';
    return;
  }
  out += json::serialize(value);
}

Error ImportFailure(const Collection& collection, const validation::Errors& errors) {
  std::string details;
  AppendIndented(details, errors.ToJson(), 0);
  validation::Errors wrapped;
  wrapped.Set("collections",
              validation::FieldError{"validation_collections_import_failure",
                                     fmt::format("Data validations failed for collection {} ({}):\n{}",
                                                 Quote(collection.name), collection.id(), details),
                                     {}});
  return validation::ToError(std::move(wrapped));
}

// The imported form of one item: decoded over a fresh copy of the stored
// collection it names, or into a new collection.
Result<Collection> Prepare(App& app, const json::object& item, bool delete_missing) {
  std::string key;
  if (const auto* id = item.if_contains("id"); id != nullptr && id->is_string()) key = id->get_string();
  if (key.empty()) {
    if (const auto* name = item.if_contains("name"); name != nullptr && name->is_string()) key = name->get_string();
  }

  CollectionPtr existing;
  if (!key.empty()) {
    auto found = app.FindCollectionByNameOrId(key);
    if (found) {
      existing = *found;
    } else if (!IsNoRows(found.error())) {
      return Fail(found.error());
    }
  }

  Collection imported;
  if (!existing) {
    if (auto decoded = imported.UnmarshalJson(json::value(item)); !decoded) return Fail(decoded.error());
    imported.IntegrityChecks(false);
    return imported;
  }

  auto fresh = app.FindCollectionByNameOrId(existing->id());
  if (!fresh) return Fail(fresh.error());
  imported = **fresh;
  json::object data = item;
  if (delete_missing && !data.contains("fields")) data["fields"] = json::array();
  if (auto decoded = imported.UnmarshalJson(json::value(std::move(data))); !decoded) return Fail(decoded.error());

  // An imported field of a stored field's name and type, given without its
  // id, takes the stored field's id, so that its column and data stay (with
  // or without deleteMissing) and its imported settings apply. Other stored
  // fields the item leaves out are kept, system ones always.
  for (const auto& field : (*fresh)->fields) {
    if (imported.fields.GetById(field->id()) != nullptr) continue;
    if (auto* same = imported.fields.GetByName(field->name()); same != nullptr && same->Type() == field->Type()) {
      same->set_id(field->id());
      continue;
    }
    if (delete_missing && !field->system()) continue;
    imported.fields.Add(field->Clone());
  }
  imported.IntegrityChecks(false);
  return imported;
}

// The model hooks of the saves and deletes run when the outermost
// transaction ends, which may be well after the import returns (an import
// inside a migration or a request transaction): the models live until then.
void KeepUntilTransactionEnds(App& tx, std::shared_ptr<std::vector<Collection>> models) {
  if (TxAppInfo* info = tx.TxInfo()) info->OnComplete([models](const Error*) -> Result<void> { return {}; });
}

Result<void> SaveAll(App& tx, std::shared_ptr<std::vector<Collection>> imported_models, bool delete_missing) {
  KeepUntilTransactionEnds(tx, imported_models);
  std::vector<Collection>& imported = *imported_models;
  auto existing_models = std::make_shared<std::vector<Collection>>();
  KeepUntilTransactionEnds(tx, existing_models);
  std::vector<Collection>& existing = *existing_models;
  auto stored = ModelQuery(tx, Collection()).OrderBy("updated ASC").Each([&](const RowView& row) -> Result<void> {
    Collection collection;
    if (auto read = ScanModel(collection, row); !read) return read;
    collection.IntegrityChecks(false);
    existing.push_back(std::move(collection));
    return {};
  });
  if (!stored) return Fail(stored.error());

  auto imported_id = [&](const std::string& id) {
    return std::any_of(imported.begin(), imported.end(), [&](const Collection& c) { return c.id() == id; });
  };
  if (delete_missing) {
    for (auto& collection : existing) {
      if (collection.system || imported_id(collection.id())) continue;
      if (auto deleted = Delete(tx, collection); !deleted) return deleted;
    }
  }

  for (auto& collection : imported) {
    if (auto saved = SaveNoValidate(tx, collection); !saved) {
      return Fail(saved.error().Wrap(fmt::format("failed to save collection {}", Quote(collection.name))));
    }
  }

  for (auto& collection : imported) {
    auto original = std::find_if(existing.begin(), existing.end(),
                                 [&](const Collection& c) { return c.id() == collection.id(); });
    const Collection old_state = original != existing.end() ? *original : collection;
    auto errors = ValidateCollection(Context(), tx, collection, old_state);
    if (!errors) return Fail(errors.error());
    if (!errors->empty()) return std::unexpected(ImportFailure(collection, *errors));
  }
  return {};
}

}  // namespace

Result<void> ImportCollections(App& app, const json::array& collections, bool delete_missing) {
  if (collections.empty()) return Fail("no collections to import");

  auto imported_models = std::make_shared<std::vector<Collection>>();
  std::vector<Collection>& imported = *imported_models;
  imported.reserve(collections.size());
  for (const auto& item : collections) {
    if (!item.is_object()) return Fail("json: cannot unmarshal a collection that is not an object");
    auto prepared = Prepare(app, item.get_object(), delete_missing);
    if (!prepared) return Fail(prepared.error());
    imported.push_back(std::move(*prepared));
  }

  // Views read from the other collections, so they go last; the rest keeps
  // the order of creation.
  std::stable_sort(imported.begin(), imported.end(), [](const Collection& a, const Collection& b) {
    if (a.IsView() != b.IsView()) return !a.IsView();
    if (int created = a.created.Compare(b.created); created != 0) return created < 0;
    return a.updated.Before(b.updated);
  });

  auto done = RunInAppTransaction(app, [&](App& tx) { return SaveAll(tx, imported_models, delete_missing); });
  // Saves inside the transaction refreshed the cache with what was written
  // so far; after a rollback it must show the stored state again.
  (void)app.ReloadCachedCollections();
  return done;
}

Result<void> ImportCollectionsByMarshaledJson(App& app, std::string_view text, bool delete_missing) {
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  if (ec) return Fail("json: " + ec.message());
  if (!parsed.is_array()) return Fail("json: cannot unmarshal the collections, an array of objects is expected");
  return ImportCollections(app, parsed.get_array(), delete_missing);
}

}  // namespace orvell
